// Places a vehicle's model at the card's scene pose with smoothing, draws its ground
// projection and reports clicks on it.
import { memo, type RefObject, useMemo, useRef } from "react";
import { type ThreeEvent, useFrame } from "@react-three/fiber";
import { DoubleSide, type Group, type Mesh } from "three";
import type { VehicleCard } from "../../../../platform/runtime/store/types";
import { PoseFollower, samePose, targetPose, type TargetPose } from "./vehiclePose";
import { inView, VEHICLE_VIEW_RADIUS_M } from "./viewCulling";
import { updatePartsOnlyWhenMoved } from "./partsUpdate";
import { VehicleModel } from "./VehicleModel";

// The colours of the scene's theme palette that a vehicle uses.
export interface VehicleScenePalette {
  vehicle: string;
  vehicleMuted: string;
  path: string;
  target: string;
}

export interface VehicleScenePick {
  kind: "drone";
  id: string;
  title: string;
  position: { x: number; y: number; z: number };
  detail: string;
}

export interface VehicleModelNodeProps {
  card: VehicleCard;
  onPick?: (pick: VehicleScenePick) => void;
  groundProjection: boolean;
  palette: VehicleScenePalette;
  // The vehicle the view is focused on: first in the view's budget of full-detail models.
  focused?: boolean;
  // The view's latest card of each vehicle, by id. With it the node draws again only when its
  // look changes (a fleet's cards change twenty times a second, for their poses), and its frame
  // loop reads the pose there; without it every new card draws the node again.
  latest?: ReadonlyMap<string, VehicleCard>;
}

// What of a card the node draws from; the pose it takes in its frame loop.
function sameLook(a: VehicleCard, b: VehicleCard): boolean {
  return (
    a.id === b.id &&
    a.kind === b.kind &&
    a.hardwareId === b.hardwareId &&
    a.linkState === b.linkState &&
    a.spatial.localizationValid === b.spatial.localizationValid &&
    a.spatial.hasTrustedPose === b.spatial.hasTrustedPose
  );
}

export function sameVehicleNodeProps(a: VehicleModelNodeProps, b: VehicleModelNodeProps): boolean {
  return (
    a.onPick === b.onPick &&
    a.groundProjection === b.groundProjection &&
    a.palette === b.palette &&
    a.focused === b.focused &&
    a.latest === b.latest &&
    (b.latest !== undefined ? sameLook(a.card, b.card) : a.card === b.card)
  );
}

export function vehicleColor(card: VehicleCard, palette: VehicleScenePalette): string {
  return card.linkState === "connected" && card.spatial.localizationValid !== false ? palette.vehicle : palette.vehicleMuted;
}

export function vehiclePick(card: VehicleCard): VehicleScenePick {
  const mode = card.telemetry.px4Mode;
  return {
    kind: "drone",
    id: card.id,
    title: card.title,
    position: { ...targetPose(card.spatial).position },
    detail: `${card.kind} · ${typeof mode === "string" || typeof mode === "number" ? mode : ""}`,
  };
}

const BAR_MIN_HEIGHT = 0.02;

interface PlacedPose {
  node: Group;
  pose: TargetPose;
}

export const VehicleModelNode = memo(function VehicleModelNode({ card, onPick, groundProjection, palette, focused = false, latest }: VehicleModelNodeProps) {
  const node = useRef<Group>(null);
  const bar = useRef<Mesh>(null);
  const ring = useRef<Mesh>(null);
  const follower = useMemo(() => new PoseFollower(), []);
  const cardRef = useRef(card);
  cardRef.current = card;
  const placed = useRef<PlacedPose | null>(null);
  useFrame(({ camera, clock }, delta) => {
    const c = latest?.get(card.id) ?? cardRef.current;
    // A click between drawings picks the latest pose too.
    cardRef.current = c;
    const pose = follower.step(
      {
        hasTrustedPose: c.spatial.hasTrustedPose,
        localizationValid: c.spatial.localizationValid !== false,
        localizationEpoch: c.spatial.localizationEpoch,
        target: targetPose(c.spatial),
      },
      delta,
    );
    const g = node.current;
    if (g === null || pose === null) return;
    // Out of view, neither the renderer nor the level switch walks the model's parts.
    g.visible = inView(camera, pose.position, VEHICLE_VIEW_RADIUS_M, clock.elapsedTime);
    if (placed.current?.node !== g) {
      g.matrixAutoUpdate = false;
      updatePartsOnlyWhenMoved(g);
    }
    // The node's matrix is made only when the pose moved: an unmoved node leaves its parts'
    // world matrices as they are.
    if (placed.current?.node !== g || !samePose(placed.current.pose, pose)) {
      placed.current = { node: g, pose };
      g.position.set(pose.position.x, pose.position.y, pose.position.z);
      g.quaternion.set(pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w);
      g.updateMatrix();
    }
    const height = pose.position.z;
    if (bar.current !== null) {
      bar.current.visible = height > BAR_MIN_HEIGHT;
      bar.current.position.set(pose.position.x, pose.position.y, height / 2);
      bar.current.scale.set(1, Math.max(height, 1e-6), 1);
    }
    if (ring.current !== null) ring.current.position.set(pose.position.x, pose.position.y, 0.015);
  });
  const pickRef = useRef(onPick);
  pickRef.current = onPick;
  if (!card.spatial.hasTrustedPose) return null;
  return (
    <VehicleNodeBody
      id={card.id}
      kind={card.kind}
      hardwareId={card.hardwareId}
      color={vehicleColor(card, palette)}
      groundProjection={groundProjection}
      palette={palette}
      focused={focused}
      node={node}
      bar={bar}
      ring={ring}
      cardRef={cardRef}
      pickRef={pickRef}
    />
  );
}, sameVehicleNodeProps);

interface VehicleNodeBodyProps {
  id: string;
  kind: VehicleCard["kind"];
  hardwareId: VehicleCard["hardwareId"];
  color: string;
  groundProjection: boolean;
  palette: VehicleScenePalette;
  focused: boolean;
  node: RefObject<Group | null>;
  bar: RefObject<Mesh | null>;
  ring: RefObject<Mesh | null>;
  cardRef: RefObject<VehicleCard>;
  pickRef: RefObject<((pick: VehicleScenePick) => void) | undefined>;
}

// What a vehicle draws, again only when its look changes: with a fleet the cards change twenty
// times a second, and the pose moves in the frame loop above, never through a render.
const VehicleNodeBody = memo(function VehicleNodeBody({ id, kind, hardwareId, color, groundProjection, palette, focused, node, bar, ring, cardRef, pickRef }: VehicleNodeBodyProps) {
  const click = (event: ThreeEvent<MouseEvent>) => {
    event.stopPropagation();
    pickRef.current?.(vehiclePick(cardRef.current));
  };
  return (
    <>
      <group ref={node} name={`vehicle:${id}`} onClick={click}>
        <VehicleModel kind={kind} hardwareId={hardwareId} color={color} budgetId={id} focused={focused} />
      </group>
      {groundProjection ? (
        <>
          <mesh ref={bar} rotation={[Math.PI / 2, 0, 0]} raycast={() => {}}>
            <cylinderGeometry args={[0.006, 0.006, 1, 8]} />
            <meshBasicMaterial color={palette.path} />
          </mesh>
          <mesh ref={ring} raycast={() => {}}>
            <ringGeometry args={[0.1, 0.15, 32]} />
            <meshBasicMaterial color={palette.target} side={DoubleSide} depthWrite={false} transparent />
          </mesh>
        </>
      ) : null}
    </>
  );
});
