// Places a vehicle's model at the card's scene pose with smoothing, draws its ground
// projection and reports clicks on it.
import { memo, type RefObject, useEffect, useMemo, useRef } from "react";
import { type ThreeEvent, useFrame } from "@react-three/fiber";
import type { Group } from "three";
import type { VehicleCard } from "../../../../platform/runtime/store/types";
import { PoseFollower, samePose, targetPose, type TargetPose } from "./vehiclePose";
import { inView, VEHICLE_VIEW_RADIUS_M } from "./viewCulling";
import { updatePartsOnlyWhenMoved } from "./partsUpdate";
import { VehicleModel } from "./VehicleModel";
import { GroundMarks } from "./groundMarks";
import type { SceneDiagnostics } from "../SceneLayerBoundary";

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
  // The view's ground marks, shared by its vehicles (two draws for a fleet); without them the
  // node keeps its own.
  ground?: GroundMarks;
}

// What of a card the node draws from; the pose it takes in its frame loop.
export function sameLook(a: VehicleCard, b: VehicleCard): boolean {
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
    a.ground === b.ground &&
    (b.latest !== undefined ? sameLook(a.card, b.card) : a.card === b.card)
  );
}

// A fleet drawn again only when one of its vehicles looks different, comes or goes: its cards
// are new with every telemetry batch (twenty times a second), for their poses alone.
export function sameFleetLooks(a: readonly VehicleCard[], b: readonly VehicleCard[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameLook(a[i], b[i])) return false;
  return true;
}

export interface FleetNodesProps {
  cards: VehicleCard[];
  palette: VehicleScenePalette;
  groundProjection: boolean;
  focusId: string | null;
  // The cards of the latest batch, read by each node's frame loop for its pose.
  latest: ReadonlyMap<string, VehicleCard>;
  ground: GroundMarks;
  onPick(pick: VehicleScenePick): void;
  resetKey: string;
  diagnostics: SceneDiagnostics;
  onLayerFailure?(layer: string, failed: boolean): void;
}

export function sameFleetNodesProps(a: FleetNodesProps, b: FleetNodesProps): boolean {
  const d = a.diagnostics, e = b.diagnostics;
  return (
    a.palette === b.palette &&
    a.groundProjection === b.groundProjection &&
    a.focusId === b.focusId &&
    a.latest === b.latest &&
    a.ground === b.ground &&
    a.onPick === b.onPick &&
    a.resetKey === b.resetKey &&
    a.onLayerFailure === b.onLayerFailure &&
    d.connectionId === e.connectionId &&
    d.sessionId === e.sessionId &&
    d.vehicleKey === e.vehicleKey &&
    d.projection === e.projection &&
    sameFleetLooks(a.cards, b.cards)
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

interface PlacedPose {
  node: Group;
  pose: TargetPose;
}

export const VehicleModelNode = memo(function VehicleModelNode({ card, onPick, groundProjection, palette, focused = false, latest, ground }: VehicleModelNodeProps) {
  const node = useRef<Group>(null);
  const follower = useMemo(() => new PoseFollower(), []);
  const cardRef = useRef(card);
  cardRef.current = card;
  const placed = useRef<PlacedPose | null>(null);
  const ownMarks = useMemo(() => (ground ? null : new GroundMarks(palette.path, palette.target, 1)), [ground]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => ownMarks?.setColours(palette.path, palette.target), [ownMarks, palette.path, palette.target]);
  useEffect(() => () => ownMarks?.dispose(), [ownMarks]);
  const marks = groundProjection ? (ground ?? ownMarks) : null;
  // The marks this vehicle stands on now.
  const onGround = useRef<GroundMarks | null>(null);
  const leaveGround = () => {
    onGround.current?.remove(card.id);
    onGround.current = null;
  };
  useEffect(() => leaveGround, []); // eslint-disable-line react-hooks/exhaustive-deps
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
    if (g === null || pose === null) {
      leaveGround();
      return;
    }
    // Out of view, neither the renderer nor the level switch walks the model's parts.
    g.visible = inView(camera, pose.position, VEHICLE_VIEW_RADIUS_M, clock.elapsedTime);
    if (placed.current?.node !== g) {
      g.matrixAutoUpdate = false;
      updatePartsOnlyWhenMoved(g);
    }
    // The node's matrix is made only when the pose moved: an unmoved node leaves its parts'
    // world matrices as they are.
    const moved = placed.current?.node !== g || !samePose(placed.current.pose, pose);
    if (moved) {
      placed.current = { node: g, pose };
      g.position.set(pose.position.x, pose.position.y, pose.position.z);
      g.quaternion.set(pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w);
      g.updateMatrix();
    }
    if (onGround.current !== marks) {
      leaveGround();
      onGround.current = marks;
      marks?.place(card.id, pose.position);
    } else if (moved) marks?.place(card.id, pose.position);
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
      ownMarks={groundProjection ? ownMarks : null}
      focused={focused}
      node={node}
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
  // A lone vehicle's own ground marks, drawn with it.
  ownMarks: GroundMarks | null;
  focused: boolean;
  node: RefObject<Group | null>;
  cardRef: RefObject<VehicleCard>;
  pickRef: RefObject<((pick: VehicleScenePick) => void) | undefined>;
}

// What a vehicle draws, again only when its look changes: with a fleet the cards change twenty
// times a second, and the pose moves in the frame loop above, never through a render.
const VehicleNodeBody = memo(function VehicleNodeBody({ id, kind, hardwareId, color, ownMarks, focused, node, cardRef, pickRef }: VehicleNodeBodyProps) {
  const click = (event: ThreeEvent<MouseEvent>) => {
    event.stopPropagation();
    pickRef.current?.(vehiclePick(cardRef.current));
  };
  return (
    <>
      <group ref={node} name={`vehicle:${id}`} onClick={click}>
        <VehicleModel kind={kind} hardwareId={hardwareId} color={color} budgetId={id} focused={focused} />
      </group>
      {ownMarks ? <primitive object={ownMarks.group} /> : null}
    </>
  );
});
