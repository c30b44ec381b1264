// The agent bridges of channels, official accounts and direct messages register their gateway handlers
// once, when the page loads. Nothing is registered until the bridges are built.

export function registerBotBridges(): void {}

registerBotBridges();
