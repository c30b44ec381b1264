// The agent bridges of channels, official accounts and direct messages register their gateway handlers
// once, at start-up, after the gateway link exists. Nothing is registered until the bridges are built.

export function initBotBridges(): void {}
