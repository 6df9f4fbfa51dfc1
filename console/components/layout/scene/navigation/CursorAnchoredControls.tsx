// Orbit controls anchored at the point under the cursor, for every scene of the console.
import { useEffect, useMemo, useRef } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import { Color, Mesh, MeshBasicMaterial, ShaderMaterial, SphereGeometry, Group } from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { hostCursorMover } from "../../../../platform/bridge/hostCursor";
import { CursorAnchors } from "./cursorAnchors";

type Settable = "enablePan" | "enableRotate" | "enableZoom" | "enableDamping" | "dampingFactor" | "rotateSpeed" | "panSpeed" | "zoomSpeed" | "screenSpacePanning" | "minZoom" | "maxZoom" | "minDistance" | "maxDistance" | "minPolarAngle" | "maxPolarAngle" | "mouseButtons" | "touches";
export type OrbitControlsSettings = Partial<Pick<OrbitControls, Settable>>;

export interface CursorAnchoredControlsProps {
  following: boolean;
  enabled: boolean;
  settings?: OrbitControlsSettings;
  onInteractionStart?: () => void;
  onInteractionEnd?: () => void;
  onChange?: () => void;
  // Receives the orbit controls (and null when they go); the camera rig reads their target.
  controlsRef?: (controls: OrbitControls | null) => void;
}

function pivotMarker(): Group {
  const group = new Group();
  group.name = "navigation-pivot";
  const geometry = new SphereGeometry(1, 24, 16);
  const halo = new Mesh(geometry, new MeshBasicMaterial({ color: new Color("#78a9ff"), transparent: true, opacity: 0.12, depthTest: false, depthWrite: false }));
  halo.scale.setScalar(1.08);
  const inner = new Mesh(
    geometry,
    new ShaderMaterial({
      transparent: true,
      depthTest: false,
      depthWrite: false,
      uniforms: { color: { value: new Color("#5596f5") } },
      vertexShader: `varying vec3 vN; varying vec3 vV;
        void main() { vec4 mv = modelViewMatrix * vec4(position, 1.0); vN = normalize(normalMatrix * normal); vV = normalize(-mv.xyz); gl_Position = projectionMatrix * mv; }`,
      fragmentShader: `uniform vec3 color; varying vec3 vN; varying vec3 vV;
        void main() {
          vec3 n = normalize(vN); vec3 v = normalize(vV); vec3 l = normalize(vec3(0.4, 0.6, 0.7));
          float lambert = max(dot(n, l), 0.0);
          float spec = pow(max(dot(reflect(-l, n), v), 0.0), 48.0) * 0.7;
          float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0);
          vec3 c = color * (0.16 + 0.78 * lambert) + vec3(spec) + color * rim * 0.22;
          gl_FragColor = vec4(c, 0.76 + 0.12 * rim);
        }`,
    }),
  );
  for (const m of [halo, inner]) {
    m.renderOrder = 10_000;
    m.raycast = () => {};
    group.add(m);
  }
  group.visible = false;
  return group;
}

export function CursorAnchoredControls(props: CursorAnchoredControlsProps) {
  const camera = useThree((s) => s.camera);
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  const size = useThree((s) => s.size);
  const invalidate = useThree((s) => s.invalidate);
  const callbacks = useRef(props);
  callbacks.current = props;
  const controls = useMemo(() => {
    const c = new OrbitControls(camera, gl.domElement);
    c.zoomToCursor = false;
    return c;
  }, [camera, gl]);
  const anchors = useMemo(
    () =>
      new CursorAnchors({
        controls,
        camera,
        scene,
        canvas: gl.domElement,
        moveCursor: hostCursorMover(),
        onInteractionStart: () => callbacks.current.onInteractionStart?.(),
        onInteractionEnd: () => callbacks.current.onInteractionEnd?.(),
        onChange: () => {
          invalidate();
          callbacks.current.onChange?.();
        },
      }),
    [controls, camera, scene, gl, invalidate],
  );
  const marker = useMemo(pivotMarker, []);
  useEffect(() => {
    scene.add(marker);
    return () => {
      scene.remove(marker);
    };
  }, [scene, marker]);
  useEffect(() => {
    callbacks.current.controlsRef?.(controls);
    return () => {
      callbacks.current.controlsRef?.(null);
      anchors.dispose();
      controls.dispose();
    };
  }, [controls, anchors]);
  useEffect(() => {
    Object.assign(controls, props.settings ?? {});
    controls.enabled = props.enabled;
    anchors.setFollowing(props.following, props.enabled);
  });
  useFrame(() => {
    controls.update();
    anchors.frame();
    const scale = anchors.pivotScale(size.height);
    marker.visible = anchors.pivot !== null && scale > 0;
    if (marker.visible) {
      marker.position.copy(anchors.pivot!);
      marker.scale.setScalar(scale);
    }
  }, -1);
  return null;
}
