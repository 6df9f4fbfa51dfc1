import { afterEach, describe, expect, it } from "vitest";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { installFrontendDiagnostics, reportFrontendBridgeFailure } from "../../platform/runtime/frontendDiagnostics";

interface Sent {
  url: string;
  init: RequestInit | undefined;
}

function recordingRequest(answer: () => Promise<Response>) {
  const sent: Sent[] = [];
  const request = (url: string, init?: RequestInit) => {
    sent.push({ url, init });
    return answer();
  };
  return { sent, request };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("frontend error reports outside the desktop host", () => {
  let uninstall: (() => void) | null = null;
  afterEach(() => {
    uninstall?.();
    uninstall = null;
  });

  it.each([
    ["an error object", () => new Error("boom Bearer tok"), "boom [REDACTED]"],
    ["a plain string", () => "just text", "just text"],
    ["no reason", () => undefined, ""],
  ])("a rejection with %s is reported as its text", async (_name, reason, expected) => {
    const { sent, request } = recordingRequest(async () => new Response(null, { status: 204 }));
    uninstall = installFrontendDiagnostics(createInPageFixture({ scenario: null }), { request });
    const event = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(event, "reason", { value: reason() });
    window.dispatchEvent(event);
    await flush();
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toMatch(/\/api\/v1\/diagnostics\/frontend-error$/);
    expect(sent[0].init?.method).toBe("POST");
    expect(JSON.parse(String(sent[0].init?.body))).toEqual({ kind: "unhandledrejection", message: expected, source: "promise" });
  });

  it("a page error reports its message and script address, redacted", async () => {
    const { sent, request } = recordingRequest(async () => new Response(null, { status: 204 }));
    uninstall = installFrontendDiagnostics(createInPageFixture({ scenario: null }), { request });
    window.dispatchEvent(new ErrorEvent("error", { message: "bad sharedSecret=x", filename: "http://h/a.js?gatewayToken=t" }));
    await flush();
    expect(JSON.parse(String(sent[0].init?.body))).toEqual({
      kind: "error",
      message: "bad sharedSecret=[REDACTED]",
      source: "http://h/a.js?gatewayToken=[REDACTED]",
    });
  });

  it.each([
    ["an HTTP failure", async () => new Response("{}", { status: 500 })],
    ["a network failure", async () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("a send that ends in %s causes no second report", async (_name, answer) => {
    const { sent, request } = recordingRequest(answer);
    uninstall = installFrontendDiagnostics(createInPageFixture({ scenario: null }), { request });
    reportFrontendBridgeFailure(createInPageFixture({ scenario: null }), "media.list", new Error("x"), { request });
    await flush();
    await flush();
    expect(sent).toHaveLength(1);
    expect(JSON.parse(String(sent[0].init?.body))).toEqual({ kind: "bridge-call", message: "x", source: "media.list" });
  });
});
