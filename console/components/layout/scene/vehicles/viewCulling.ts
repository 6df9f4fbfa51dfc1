// Whether a vehicle can be seen from a camera: its sphere against the camera's view volume.
import { type Camera, Frustum, Matrix4, Sphere, Vector3 } from "three";

// Wider than any vehicle model, so that a vehicle at the edge is never cut (the frame's camera
// may move once more before the drawing).
export const VEHICLE_VIEW_RADIUS_M = 3;

const frustum = new Frustum();
const viewProjection = new Matrix4();
const sphere = new Sphere();

export function inView(camera: Camera, position: { x: number; y: number; z: number }, radiusM: number): boolean {
  camera.updateMatrixWorld();
  viewProjection.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  frustum.setFromProjectionMatrix(viewProjection);
  sphere.center.copy(position as Vector3);
  sphere.radius = radiusM;
  return frustum.intersectsSphere(sphere);
}
