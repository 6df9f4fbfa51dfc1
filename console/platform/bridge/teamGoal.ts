import type { TessnetTeamGoalRequest } from "./records";

// The checks both real bridges make before a team goal leaves the page: the back end must
// never see a goal without a team, a representative, a frame or a usable pose.
export function validateTeamGoalRequest(request: TessnetTeamGoalRequest): void {
  const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
  if (!text(request?.teamId) || !text(request?.vehicleKey)) {
    throw new Error("TeamGoal requires a team and planning representative");
  }
  const pose = request.pose ?? ({} as TessnetTeamGoalRequest["pose"]);
  const values = [pose.xM, pose.yM, pose.zM, pose.qx, pose.qy, pose.qz, pose.qw];
  const stamp = request.sourceStampNs;
  const stampOk = Number.isSafeInteger(stamp) && stamp >= 0;
  const finite = values.every((v) => typeof v === "number" && Number.isFinite(v));
  const norm = finite ? Math.hypot(pose.qx, pose.qy, pose.qz, pose.qw) : 0;
  if (!text(request.frameId) || !stampOk || !finite || norm < 1e-6) {
    throw new Error("TeamGoal requires a valid frame and finite pose");
  }
}
