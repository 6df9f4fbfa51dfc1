// Page errors and failed bridge calls go to the program's logs as "frontend.error", scrubbed
// of tokens and secrets and cut short before they leave the page. Sending never raises.

import type { DesktopBridge } from "../bridge/desktopBridge";
import { defaultRequest, emptyCall, requestBody, type RequestFunction } from "../bridge/gateway/gatewayHttp";

export interface FrontendErrorReport {
  kind: "error" | "unhandledrejection" | "bridge-call";
  message: string;
  source: string;
}

export const REPORT_TEXT_LIMIT = 2048;

// Secret names whose value is cut from any text that leaves the page. `access_token` is the
// query form of the gateway's token, the one place a token may sit in an address.
const SECRET_NAMES = /(sharedSecret|gatewayToken|access_token)=?[^\s&]*/gi;

export function redactText(value: unknown): string {
  const text = value === undefined || value === null ? "" : String(value);
  return text
    .replace(/Bearer\s+\S+/gi, "[REDACTED]")
    .replace(SECRET_NAMES, (_match, name: string) => `${name}=[REDACTED]`)
    .slice(0, REPORT_TEXT_LIMIT);
}

function messageOf(value: unknown): unknown {
  return value instanceof Error ? value.message : value;
}

export interface DiagnosticsOptions {
  // The gateway's request function, for a page outside the desktop host.
  request?: RequestFunction;
}

export function sendFrontendErrorReport(bridge: DesktopBridge, report: FrontendErrorReport, options: DiagnosticsOptions = {}): void {
  try {
    let sent: Promise<unknown>;
    if (bridge.isNative()) {
      const host = typeof window !== "undefined" ? window.vantorHost : undefined;
      if (!host) return;
      sent = host.invoke("report_frontend_error", { report });
    } else {
      sent = emptyCall(options.request ?? defaultRequest(), "/diagnostics/frontend-error", requestBody("POST", report));
    }
    sent.catch(() => {});
  } catch {
    // lost without trace: a report must never cause another
  }
}

export function reportFrontendBridgeFailure(bridge: DesktopBridge, operation: string, error: unknown, options: DiagnosticsOptions = {}): void {
  sendFrontendErrorReport(
    bridge,
    { kind: "bridge-call", message: redactText(messageOf(error)), source: redactText(operation) },
    options,
  );
}

let installed: (() => void) | null = null;

export function installFrontendDiagnostics(bridge: DesktopBridge, options: DiagnosticsOptions = {}): () => void {
  installed?.();
  const onError = (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    sendFrontendErrorReport(bridge, { kind: "error", message: redactText(message), source: redactText(event.filename) }, options);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    sendFrontendErrorReport(
      bridge,
      { kind: "unhandledrejection", message: redactText(messageOf(event.reason)), source: "promise" },
      options,
    );
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  installed = () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
    installed = null;
  };
  return installed;
}
