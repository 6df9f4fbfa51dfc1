// Which operator text a live-view failure shows: the host's key-frame time-out and a refused
// stream login by their own texts, the player's failure codes by code, anything else as
// "unavailable". The detail travels as the `detail` parameter (the texts do not show it).

export type TextParams = Record<string, string | number>;
export type Translate = (key: string, params?: TextParams) => string;

export interface TextRef {
  key: string;
  params?: TextParams;
}

const PREFIX = "shell.videoWorkspace.live.error.";

const BY_CODE: Record<string, string> = {
  MEDIA_CODEC_UNSUPPORTED: "codecUnsupported",
  MEDIA_MSE_WRITE: "mseWrite",
  MEDIA_STREAM_HTTP: "streamHttp",
  MEDIA_STREAM_BODY_MISSING: "streamBodyMissing",
  MEDIA_STREAM_CONTENT_TYPE: "streamContentType",
  MEDIA_STREAM_ENDED: "streamEnded",
  MEDIA_STREAM_HEADER_INVALID: "streamHeaderInvalid",
  MEDIA_STREAM_FRAME_INVALID: "streamFrameInvalid",
};

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function liveErrorText(error: unknown): TextRef {
  const message = errorMessage(error);
  if (message.includes("RTSP/H.264 startup timed out")) return { key: PREFIX + "idrTimeout" };
  const colon = message.indexOf(":");
  const code = colon < 0 ? message : message.slice(0, colon);
  const rest = colon < 0 ? "" : message.slice(colon + 1);
  const second = rest.indexOf(":");
  const detail = second < 0 ? rest : rest.slice(0, second);
  if (code === "MEDIA_STREAM_HTTP" && detail === "401") return { key: PREFIX + "streamAuth" };
  const name = Object.prototype.hasOwnProperty.call(BY_CODE, code) ? BY_CODE[code] : undefined;
  if (name !== undefined) return { key: PREFIX + name, params: { detail } };
  return { key: PREFIX + "unavailable" };
}
