// JSON payloads of topic samples travel as base64 text.
export interface DecodedJsonPayload {
  value: unknown;
  error: string | null;
  textPreview: string;
}

export function decodeJsonPayload(base64: string): DecodedJsonPayload {
  let text = "";
  try {
    const binary = atob(base64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return { value: JSON.parse(text), error: null, textPreview: text };
  } catch (error) {
    return { value: null, error: error instanceof Error ? error.message : String(error), textPreview: text };
  }
}
