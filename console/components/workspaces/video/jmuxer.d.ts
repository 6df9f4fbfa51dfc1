// The slice of jmuxer's interface the live muxer uses (the package ships no types).
declare module "jmuxer" {
  export interface JMuxerOptions {
    node: HTMLVideoElement | string;
    mode?: "both" | "video" | "audio";
    videoCodec?: "H264" | "H265";
    flushingTime?: number;
    maxDelay?: number;
    clearBuffer?: boolean;
    live?: boolean;
    fps?: number;
    debug?: boolean;
    onReady?: (isReset: boolean) => void;
    onError?: (error: unknown) => void;
    onUnsupportedCodec?: (codec: string) => void;
    onMissingVideoFrames?: () => void;
  }
  export interface JMuxerFeed {
    video: Uint8Array;
    duration?: number;
    compositionTimeOffset?: number;
    isLastVideoFrameComplete?: boolean;
  }
  export default class JMuxer {
    constructor(options: JMuxerOptions);
    feed(data: JMuxerFeed): void;
    reset(): void;
    destroy(): void;
  }
}
