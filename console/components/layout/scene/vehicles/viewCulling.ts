// Whether a vehicle can be seen from a camera: its sphere against the camera's view volume.
import { type Camera, Frustum, Matrix4, Sphere, Vector3 } from "three";

// Wider than any vehicle model, so that a vehicle at the edge is never cut (the frame's camera
// may move once more before the drawing).
export const VEHICLE_VIEW_RADIUS_M = 3;

const frustum = new Frustum();
const viewProjection = new Matrix4();
const sphere = new Sphere();
// The view volume is worked out once per camera and frame, not once per vehicle.
let madeFor: { camera: Camera; frame: number } | null = null;

// `frame` tells frames apart (the frame loop's clock); without it the volume is made anew.
export function inView(camera: Camera, position: { x: number; y: number; z: number }, radiusM: number, frame?: number): boolean {
  if (frame === undefined || madeFor?.camera !== camera || madeFor.frame !== frame) {
    camera.updateMatrixWorld();
    viewProjection.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
    frustum.setFromProjectionMatrix(viewProjection);
    madeFor = frame === undefined ? null : { camera, frame };
  }
  sphere.center.copy(position as Vector3);
  sphere.radius = radiusM;
  return frustum.intersectsSphere(sphere);
}
