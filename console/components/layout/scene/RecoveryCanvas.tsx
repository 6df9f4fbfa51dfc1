// The canvas shown while the scene module cannot load: the background colour only, under a
// camera at (0, −5, 4), so the viewport keeps its look while the panels keep working.

import { useEffect, useRef } from "react";
import * as THREE from "three";

export default function RecoveryCanvas({ background }: { background: string }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    let renderer: THREE.WebGLRenderer | null = null;
    try {
      renderer = new THREE.WebGLRenderer({ canvas: element, alpha: true, failIfMajorPerformanceCaveat: false });
    } catch {
      element.style.background = background;
      return;
    }
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(background);
    const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 5000);
    camera.up.set(0, 0, 1);
    camera.position.set(0, -5, 4);
    camera.lookAt(0, 0, 0);
    const draw = () => {
      const w = element.clientWidth || 1;
      const h = element.clientHeight || 1;
      renderer?.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      renderer?.render(scene, camera);
    };
    draw();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(draw) : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      renderer?.dispose();
    };
  }, [background]);
  return <canvas ref={canvas} className="scene-recovery-canvas" data-testid="scene-recovery-canvas" />;
}
