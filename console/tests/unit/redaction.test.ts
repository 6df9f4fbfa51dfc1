import { describe, expect, it } from "vitest";
import { redactText, REPORT_TEXT_LIMIT } from "../../platform/runtime/frontendDiagnostics";

describe("redaction of every text that leaves the page", () => {
  const long = "x".repeat(5000);
  it.each([
    ["bearer token then words", "call failed: Bearer abc.DEF-123 while loading", "call failed: [REDACTED] while loading"],
    ["bearer in any case", "bearer\tTOKEN rest", "[REDACTED] rest"],
    ["sharedSecret value, ampersand kept", "url?sharedSecret=hunter2&port=9696", "url?sharedSecret=[REDACTED]&port=9696"],
    ["gatewayToken in a fragment", "#gatewayToken=abcdef", "#gatewayToken=[REDACTED]"],
    ["the JSON form loses up to the next blank", 'body {"sharedSecret":"s3cr3t","x":1} end', 'body {"sharedSecret=[REDACTED] end'],
    ["access_token of the socket address", "ws://h/api/v1/events?access_token=tok123&x=1", "ws://h/api/v1/events?access_token=[REDACTED]&x=1"],
    ["name written as in the text", "SHAREDSECRET=a b", "SHAREDSECRET=[REDACTED] b"],
    ["absent value", undefined, ""],
    ["nothing secret", "plain words", "plain words"],
  ])("%s", (_name, input, expected) => {
    expect(redactText(input)).toBe(expected);
  });

  it("keeps the first 2048 characters of a 5000-character text", () => {
    const out = redactText(long);
    expect(out).toHaveLength(REPORT_TEXT_LIMIT);
    expect(out).toBe(long.slice(0, 2048));
  });
});
