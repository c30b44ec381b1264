/// <reference types="vite/client" />

declare const __ULMARO_DEFAULT_SERVICE_URL__: string;
