// The gateway's event socket off the page's thread (see gatewayEventPump).
import { runEventPump, type PumpScope } from "./gatewayEventPump";
import type { SocketLike } from "./gatewayEventChannel";

// A dedicated worker's own scope (the console is typed against the page's globals).
runEventPump(self as unknown as PumpScope, (url) => new WebSocket(url) as SocketLike);
