// Whole numbers past 2^53 from the back end keep their digits: the reader itself, then a
// configuration value read through the gateway bridge and shown and edited by the workspace.
import { describe, expect, it } from "vitest";
import { parseExactJson, rawJsonText } from "../../platform/bridge/exactJson";
import { createGatewayBridge } from "../../platform/bridge/gateway/gatewayBridge";
import type { JsonObject } from "../../platform/bridge/records";
import { formatValue, sameValue, type ConfigFieldSchema } from "../../components/settings/workspace/deviceConfigRules";
import { editText } from "../../components/settings/workspace/workspaceView";

const digits = (value: unknown) => rawJsonText(value) ?? value;
const TEXTS = { enabled: "on", disabled: "off", auto: "auto" };

describe("exact JSON", () => {
  it.each<[string, string, unknown]>([
    ["a value past 2^53", '{"v":9007199254740993}', "9007199254740993"],
    ["the int64 maximum", '{"v":9223372036854775807}', "9223372036854775807"],
    ["the int64 minimum", '{"v":-9223372036854775808}', "-9223372036854775808"],
    ["2^53 - 1 stays a number", '{"v":9007199254740991}', 9007199254740991],
    ["a long fraction stays a number", '{"v":1234567890123456.5}', 1234567890123456.5],
    ["an exponent stays a number", '{"v":12345678901234567e2}', 12345678901234567e2],
    ["digits inside a string stay text", '{"v":"9007199254740993"}', "9007199254740993"],
    ["a string with an escaped quote before a long number", '{"s":"a\\"b","v":[1,90071992547409931]}', ["1", "90071992547409931"]],
    ["a string ending in an escaped backslash before a long number", '{"s":"a\\\\","v":90071992547409931}', "90071992547409931"],
    ["a string of escaped quotes and backslashes holding long digits", '{"s":"\\"\\\\\\"90071992547409931\\\\","v":90071992547409932}', "90071992547409932"],
    ["a negative past 2^53 inside nested arrays", '{"v":[[-90071992547409931]]}', ["-90071992547409931"]],
    ["a long number that ends the text's object", '{"v":12345678901234567890}', "12345678901234567890"],
  ])("%s", (_name, text, want) => {
    const value = (parseExactJson(text) as JsonObject).v;
    const read = Array.isArray(value) ? value.map((v) => String(digits(v))) : digits(value);
    expect(read).toEqual(want);
  });

  it.each([
    { name: "with the engine's raw JSON numbers", raw: (t: string) => (JSON as unknown as { rawJSON: (t: string) => unknown }).rawJSON(t) },
    { name: "without them, as the digits' text", raw: null },
  ])("$name the digits survive a round trip", ({ raw }) => {
    if (raw && typeof (JSON as unknown as { rawJSON?: unknown }).rawJSON !== "function") return;
    const value = (parseExactJson('{"v":18446744073709551615}', raw) as JsonObject).v;
    expect(rawJsonText(value) ?? value).toBe("18446744073709551615");
    if (raw) expect(JSON.stringify({ v: value })).toBe('{"v":18446744073709551615}');
  });

  it("a \"__proto__\" member holding a long number stays an own member and leaves the prototype alone", () => {
    const value = parseExactJson('{"__proto__":{"n":90071992547409931},"m":[1,{"k":90071992547409932}]}') as JsonObject;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(["__proto__", "m"]);
    const own = Object.getOwnPropertyDescriptor(value, "__proto__")!.value as JsonObject;
    expect(String(digits(own.n))).toBe("90071992547409931");
    expect(String(digits(((value.m as JsonObject[])[1] as JsonObject).k))).toBe("90071992547409932");
  });

  it("a configuration value past 2^53 read through the gateway is shown and edited with its own digits", async () => {
    const body = '{"connections":[{"configuration":[{"kind":"get","fields":[{"key":"serial","value":{"kind":"int64","value":9007199254740993}}]}]}]}';
    const bridge = createGatewayBridge({ request: async () => new Response(body, { status: 200 }) });
    const snapshot = await bridge.requestTessnetConfigurationGet("c", "r");
    const connection = (snapshot.connections as JsonObject[])[0];
    const field = ((connection.configuration as JsonObject[])[0].fields as JsonObject[])[0];
    const value = field.value as unknown as { kind: "int64"; value: never };
    const schema: ConfigFieldSchema = { path: "serial", valueType: "int64" };
    expect(formatValue("r", schema, value, TEXTS)).toBe("9007199254740993");
    expect(editText(value)).toBe("9007199254740993");
    expect(sameValue(value, { kind: "int64", value: parseExactJson("9007199254740993") as never })).toBe(true);
    expect(sameValue(value, { kind: "int64", value: parseExactJson("9007199254740995") as never })).toBe(false);
  });
});
