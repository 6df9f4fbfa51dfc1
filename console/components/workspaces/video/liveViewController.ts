// One per live tile: opens and closes the host's live-view session around a player, and
// derives what the tile shows from its own state and the host's live-session diagnostics.
// Every open, close and fatal error takes a new generation; a result of an older one only
// cleans up its own session and never changes the state or reports.

import { getDesktopBridge, type DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type {
  JsonValue,
  TessnetCameraDescriptor,
  TessnetLiveSessionDiagnostics,
  TessnetLiveViewHandle,
} from "../../../platform/bridge/records";
import { liveErrorText, type TextRef, type Translate } from "./liveErrorText";
import { LiveStreamPlayer, type LiveStreamPlayerOptions } from "./liveStreamPlayer";

export type LiveTileState = "idle" | "starting" | "live" | "stopping" | "failed";
export type LiveDisplayState = LiveTileState | "delayed" | "reconnecting" | "frozen";
// What the page itself sees of the picture while live: no frame yet, frames arriving, or
// none for FROZEN_AFTER_MS (the host's relay may still be receiving them).
export type LivePicture = "none" | "fresh" | "stale";

export const LIVE_CAPABILITY_UNAVAILABLE = "MEDIA_LIVE_CAPABILITY_UNAVAILABLE";
export const LIVE_DELAYED_AFTER_MS = 1000;
export const FROZEN_AFTER_MS = 2000;
export const PICTURE_CHECK_MS = 250;

export interface LiveViewInputs {
  vehicleKey: string;
  camera: TessnetCameraDescriptor | null;
  available: boolean;
  unavailableReason: string | null;
  diagnostics: TessnetLiveSessionDiagnostics | null;
  onError: (text: string) => void;
  translate: Translate;
}

export interface LiveViewDependencies {
  bridge?: () => DesktopBridge;
  nextFrame?: () => Promise<void>;
  createPlayer?: (options: LiveStreamPlayerOptions) => LiveStreamPlayer;
  // The picture watch's clock: the time now and a repeating timer (returns its stop).
  now?: () => number;
  every?: (run: () => void, ms: number) => () => void;
}

const pageEvery = (run: () => void, ms: number) => {
  const handle = setInterval(run, ms);
  return () => clearInterval(handle);
};

// Changes whenever the element presents another frame.
function pictureMark(video: HTMLVideoElement): string {
  const quality = typeof video.getVideoPlaybackQuality === "function" ? video.getVideoPlaybackQuality() : null;
  return `${video.currentTime}|${quality?.totalVideoFrames ?? 0}`;
}

function animationFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

// The host's answer, checked before anything of it is used.
export function readLiveViewHandle(value: JsonValue | undefined): TessnetLiveViewHandle {
  const record = value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  const text = (key: string) => (record && typeof record[key] === "string" ? (record[key] as string) : "");
  const handle = { liveSessionId: text("liveSessionId"), streamUrl: text("streamUrl"), codec: text("codec") };
  if (handle.liveSessionId === "") throw new Error("MEDIA_LIVE_HANDLE_INVALID:liveSessionId");
  return { ...(record ?? {}), ...handle };
}

const SESSION_UNKNOWN = "unknown live-view session";

function sessionUnknown(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes(SESSION_UNKNOWN);
}

function handleProblem(handle: TessnetLiveViewHandle): string | null {
  if (handle.streamUrl === "") return "streamUrl";
  if (!handle.codec.startsWith("avc1.")) return "codec";
  return null;
}

// The session shown for a camera: the first with a reader, else the first of the camera.
export function pickLiveDiagnostics(
  sessions: readonly TessnetLiveSessionDiagnostics[] | null | undefined,
  cameraUid: string,
): TessnetLiveSessionDiagnostics | null {
  const mine = (sessions ?? []).filter((session) => session.cameraUid === cameraUid);
  return mine.find((session) => session.consumerActive === true) ?? mine[0] ?? null;
}

// "live" only over a picture that moves: before the first frame the view is still starting,
// and a picture that stopped says so whatever the host's relay still receives.
export function deriveLiveDisplayState(
  state: LiveTileState,
  diagnostics: TessnetLiveSessionDiagnostics | null,
  picture: LivePicture = "fresh",
): LiveDisplayState {
  if (state !== "live") return state;
  if (diagnostics?.state === "failed") return "failed";
  if (diagnostics?.state === "reconnecting") return "reconnecting";
  if (picture === "none") return "starting";
  if (picture === "stale") return "frozen";
  if (!diagnostics) return state;
  if ((diagnostics.lastFrameAgeMs ?? 0) > LIVE_DELAYED_AFTER_MS) return "delayed";
  if (diagnostics.state === "live") return "live";
  return state;
}

export class LiveViewController {
  private inputs: LiveViewInputs;
  private readonly bridge: () => DesktopBridge;
  private readonly nextFrame: () => Promise<void>;
  private readonly createPlayer: (options: LiveStreamPlayerOptions) => LiveStreamPlayer;
  private video: HTMLVideoElement | null = null;
  private player: LiveStreamPlayer | null = null;
  private session: string | null = null;
  // The close under way, settling with its failure or null.
  private closing: Promise<unknown> | null = null;
  private generation = 0;
  private tileState: LiveTileState = "idle";
  private picture: LivePicture = "none";
  private stopWatch: (() => void) | null = null;
  private readonly now: () => number;
  private readonly every: (run: () => void, ms: number) => () => void;
  private readonly listeners = new Set<() => void>();

  constructor(inputs: LiveViewInputs, dependencies: LiveViewDependencies = {}) {
    this.inputs = inputs;
    this.bridge = dependencies.bridge ?? getDesktopBridge;
    this.nextFrame = dependencies.nextFrame ?? animationFrame;
    this.createPlayer = dependencies.createPlayer ?? ((options) => new LiveStreamPlayer(options));
    this.now = dependencies.now ?? (() => performance.now());
    this.every = dependencies.every ?? pageEvery;
  }

  // The newest inputs; late callbacks of older sequences report through these.
  update(inputs: LiveViewInputs): void {
    this.inputs = inputs;
  }

  attach(video: HTMLVideoElement | null): void {
    this.video = video;
  }

  get state(): LiveTileState {
    return this.tileState;
  }

  get displayState(): LiveDisplayState {
    return deriveLiveDisplayState(this.tileState, this.inputs.diagnostics, this.picture);
  }

  getPicture = (): LivePicture => this.picture;

  get currentSession(): string | null {
    return this.session;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): LiveTileState => this.tileState;

  async open(): Promise<void> {
    const camera = this.inputs.camera;
    if (!camera) return;
    if (!this.inputs.available) {
      this.setState("failed");
      const name = this.inputs.unavailableReason === LIVE_CAPABILITY_UNAVAILABLE ? "capabilityUnavailable" : "unavailable";
      this.reportText({ key: `shell.videoWorkspace.live.error.${name}` });
      return;
    }
    if (!(await this.close(true))) return;
    const generation = ++this.generation;
    this.setState("starting");
    await this.nextFrame();

    const bridge = this.bridge();
    let handle: TessnetLiveViewHandle | null = null;
    let player: LiveStreamPlayer | null = null;
    try {
      handle = readLiveViewHandle((await bridge.openCameraLiveView(this.inputs.vehicleKey, camera.cameraUid)) as unknown as JsonValue);
      this.session = handle.liveSessionId;
      const video = this.video;
      if (this.generation !== generation || !video) throw new Error("Live view context changed before playback started");
      const problem = handleProblem(handle);
      if (problem !== null) throw new Error(`MEDIA_LIVE_HANDLE_INVALID:${problem}`);
      const created: LiveStreamPlayer = this.createPlayer({
        video,
        streamUrl: handle.streamUrl,
        codec: handle.codec,
        onFatalError: (error) => this.playerFailed(created, generation, error),
      });
      player = created;
      this.player = created;
      await created.start();
      if (this.generation !== generation) return;
      this.setState("live");
    } catch (error) {
      player?.stop();
      if (this.player === player) this.player = null;
      const current = this.generation === generation;
      if (handle) {
        if (this.session === handle.liveSessionId) {
          await this.close(true);
        } else {
          try {
            await bridge.closeCameraLiveView(handle.liveSessionId);
          } catch (closeError) {
            this.report(closeError);
          }
        }
      }
      if (current) {
        this.setState("failed");
        this.report(error);
      }
    }
  }

  async close(report: boolean): Promise<boolean> {
    return (await this.closeSession(report)) !== "failed";
  }

  // "gone": the host no longer knew the session: it was closed elsewhere (another console
  // opened the same camera and so replaced this view, or the vehicle went); nothing is left
  // to close, and the next open starts afresh.
  private async closeSession(report: boolean): Promise<"closed" | "gone" | "failed"> {
    const generation = ++this.generation;
    this.setState("stopping");
    this.player?.stop();
    this.player = null;
    let error: unknown = null;
    // The session belongs to this close from here on: a second close (a quick return to the
    // workspace, a retry) waits for this one instead of closing the same session twice.
    const session = this.session;
    this.session = null;
    if (session !== null) {
      const closing = this.bridge()
        .closeCameraLiveView(session)
        .then(
          () => null,
          (failure: unknown) => failure ?? new Error("closeCameraLiveView failed"),
        );
      this.closing = closing;
      error = await closing;
      if (this.closing === closing) this.closing = null;
      if (error !== null && sessionUnknown(error)) {
        if (this.generation === generation) this.setState("idle");
        return "gone";
      }
      // Kept for the next close to try again.
      if (error !== null && this.session === null) this.session = session;
    } else if (this.closing !== null) {
      error = await this.closing;
    }
    if (error !== null && report) this.report(error);
    if (this.generation === generation) this.setState(error !== null ? "failed" : "idle");
    return error === null ? "closed" : "failed";
  }

  // The tile went away (or changed vehicle): nothing of this controller may keep a session.
  teardown(): void {
    this.generation += 1;
    this.player?.stop();
    this.player = null;
    const session = this.session;
    this.session = null;
    this.tileState = "idle";
    this.unwatchPicture();
    if (session !== null) {
      this.bridge().closeCameraLiveView(session).catch((error: unknown) => this.report(error));
    }
  }

  // The stream failed: the session is closed first, so that the operator reads why. A session
  // the host no longer knows was replaced by a view of the same camera opened elsewhere (the
  // relay serves one viewer per camera); Retry opens it here again.
  private playerFailed(player: LiveStreamPlayer, generation: number, error: Error): void {
    if (this.generation !== generation || this.player !== player) return;
    this.player = null;
    const closing = this.closeSession(false);
    const closeGeneration = this.generation;
    void closing.then((outcome) => {
      if (outcome === "gone") this.reportText({ key: "shell.videoWorkspace.live.error.takenOver" });
      else this.report(error);
      if (this.generation === closeGeneration) this.setState("failed");
    });
  }

  private report(error: unknown): void {
    this.reportText(liveErrorText(error));
  }

  private reportText(text: TextRef): void {
    this.inputs.onError(this.inputs.translate(text.key, text.params));
  }

  private setState(state: LiveTileState): void {
    if (this.tileState === state) return;
    this.tileState = state;
    if (state === "live") this.watchPicture();
    else this.unwatchPicture();
    this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  private setPicture(picture: LivePicture): void {
    if (this.picture === picture) return;
    this.picture = picture;
    this.notify();
  }

  // While live, the element's presented frames are watched: each new one makes the picture
  // fresh, none for FROZEN_AFTER_MS makes it stale.
  private watchPicture(): void {
    this.unwatchPicture();
    const video = this.video;
    if (!video) return;
    let mark = pictureMark(video);
    let started = mark !== "0|0";
    let lastFrameAt = this.now();
    this.picture = started ? "fresh" : "none";
    const check = () => {
      const next = pictureMark(video);
      const at = this.now();
      if (next !== mark) {
        mark = next;
        started = true;
        lastFrameAt = at;
        this.setPicture("fresh");
      } else if (started && at - lastFrameAt > FROZEN_AFTER_MS) {
        this.setPicture("stale");
      }
    };
    this.stopWatch = this.every(check, PICTURE_CHECK_MS);
  }

  private unwatchPicture(): void {
    this.stopWatch?.();
    this.stopWatch = null;
    this.picture = "none";
  }
}
