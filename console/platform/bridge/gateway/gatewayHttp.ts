// The gateway's HTTP utilities: the LAN access token (taken once from the address fragment,
// kept in the tab's session storage), the authorised request, JSON calls and their error text.

import { parseExactJson } from "../exactJson";
export const API_BASE = "/api/v1";
export const TOKEN_STORAGE_KEY = "vantor.gatewayToken";

export type RequestFunction = (input: string, init?: RequestInit) => Promise<Response>;

let tokenLooked = false;

function sessionStore(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.sessionStorage : null;
  } catch {
    return null;
  }
}

// The token, after moving one from the address fragment into session storage. The fragment
// leaves the address bar and the history as soon as it was read, token or not.
export function lookupGatewayToken(): string | null {
  if (typeof window === "undefined") return null;
  const hash = window.location.hash.replace(/^#/, "");
  if (!tokenLooked || hash.includes("gatewayToken=")) {
    tokenLooked = true;
    const given = new URLSearchParams(hash).get("gatewayToken");
    if (given !== null && given.trim() !== "") sessionStore()?.setItem(TOKEN_STORAGE_KEY, given.trim());
    if (hash !== "") {
      const { pathname, search } = window.location;
      window.history.replaceState(window.history.state, "", pathname + search);
    }
  }
  return sessionStore()?.getItem(TOKEN_STORAGE_KEY) ?? null;
}

// For tests that load several pages' worth of state in one module instance.
export function forgetTokenLookup(): void {
  tokenLooked = false;
}

function pageOrigin(): string {
  return typeof window !== "undefined" ? window.location.origin : "http://127.0.0.1";
}

function pageHref(): string {
  return typeof window !== "undefined" ? window.location.href : "http://127.0.0.1/";
}

export function authorizedRequest(request: RequestFunction, target: string, init: RequestInit = {}): Promise<Response> {
  const url = new URL(target, pageHref());
  const token = lookupGatewayToken();
  const headers = new Headers(init.headers);
  if (token && url.origin === pageOrigin() && !headers.has("Authorization")) {
    headers.set("Authorization", `Bearer ${token}`);
  }
  return request(url.toString(), { ...init, headers });
}

export function requestBody(method: string, body?: unknown): RequestInit {
  const init: RequestInit = { method, headers: { "Content-Type": "application/json" } };
  if (body !== undefined) init.body = JSON.stringify(body);
  return init;
}

// The server's `error` text when the body carries one, else status code and status text.
export class GatewayHttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "GatewayHttpError";
    this.status = status;
  }
}

async function failure(response: Response): Promise<GatewayHttpError> {
  let text = `${response.status} ${response.statusText}`.trim();
  try {
    const body: unknown = JSON.parse(await response.text());
    if (body && typeof body === "object" && "error" in body) {
      const error = (body as { error: unknown }).error;
      if (typeof error === "string" && error !== "") text = error;
    }
  } catch {
    // not JSON: the status line stays the text
  }
  return new GatewayHttpError(response.status, text);
}

export async function jsonCall<T>(request: RequestFunction, path: string, init: RequestInit): Promise<T> {
  const response = await authorizedRequest(request, API_BASE + path, init);
  if (!response.ok) throw await failure(response);
  const text = await response.text();
  return (text === "" ? undefined : parseExactJson(text)) as T;
}

export async function emptyCall(request: RequestFunction, path: string, init: RequestInit): Promise<void> {
  const response = await authorizedRequest(request, API_BASE + path, init);
  if (!response.ok) throw await failure(response);
}

export function defaultRequest(): RequestFunction {
  return (input, init) => fetch(input, init);
}
