// A vehicle node's parts get new world matrices only when the node's own world matrix changed
// and the node is shown. Any ancestor that updates its matrix each frame (the scene root does)
// forces every descendant's world matrix again, which with a fleet is thousands of products
// per frame for parts that did not move.
import { Matrix4, type Object3D } from "three";

export function updatePartsOnlyWhenMoved(node: Object3D): void {
  const passed = new Matrix4();
  // Whether the parts stand at the node's `passed` world matrix.
  let partsCurrent = false;
  node.updateMatrixWorld = function updateMatrixWorld(this: Object3D, force?: boolean): void {
    if (this.matrixAutoUpdate) this.updateMatrix();
    let forceParts = false;
    if (this.matrixWorldNeedsUpdate || force) {
      if (this.parent === null) this.matrixWorld.copy(this.matrix);
      else this.matrixWorld.multiplyMatrices(this.parent.matrixWorld, this.matrix);
      this.matrixWorldNeedsUpdate = false;
      if (!partsCurrent || !passed.equals(this.matrixWorld)) {
        partsCurrent = false;
        forceParts = true;
      }
    }
    // Hidden: the parts wait (nothing draws or picks them) and catch up once it is shown.
    if (!this.visible) return;
    if (forceParts || !partsCurrent) {
      passed.copy(this.matrixWorld);
      partsCurrent = true;
      forceParts = true;
    }
    // Parts whose own matrix changed still update themselves.
    for (const child of this.children) child.updateMatrixWorld(forceParts);
  };
}
