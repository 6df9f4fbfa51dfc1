// The cameras behind the simulated vehicle: GStreamer's RTSP test server and the scripted
// RTSP server, each its own process on 127.0.0.1, ended by its own pid.

import { type ChildProcess } from "node:child_process";
import { spawnTracked, waitForLine } from "./harness";

export interface CameraServer {
  url: string;
  // GStreamer's camera leaves out the next few packets of its video (a gap on the way).
  dropPackets(): void;
  stop(): Promise<void>;
}

function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test is run by ctest)`);
  return value;
}

async function startServer(program: string, args: string[], path: string): Promise<CameraServer> {
  const child: ChildProcess = spawnTracked(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  const port = Number((await waitForLine(child, /listening on port (\d+)/, program))[1]);
  child.stdout?.resume();
  return {
    url: `rtsp://127.0.0.1:${port}${path}`,
    dropPackets: () => void child.kill("SIGUSR1"),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.kill("SIGKILL");
      }),
  };
}

// A live 320x240 baseline H.264 camera.
export function gstCamera(): Promise<CameraServer> {
  return startServer(need("VANTOR_RTSP_GST_SERVER"), [], "/cam");
}

// A camera that takes the connection and never answers: no key frame ever comes.
export function muteCamera(): Promise<CameraServer> {
  return startServer(need("VANTOR_RTSP_SCRIPT_SERVER"), ["--mute"], "/cam");
}
