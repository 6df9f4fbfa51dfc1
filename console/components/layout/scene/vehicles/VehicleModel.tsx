// A vehicle's 3-D model: chosen by kind and hardware id, prepared for this use, and for the
// small UAV switched between its levels of detail as each one arrives.
import { useEffect, useMemo, useState } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import type { Object3D } from "three";
import { loadModelScene, preloadVehicleModels } from "./modelCache";
import { MODEL_URLS, QUAD_S_LEVEL_URLS } from "./modelUrls";
import { ancestorsVisible, applyPlacement, freezeParts, phantomOpacity, prepareModel, type PreparedModel, type VehicleAppearance } from "./modelPreparation";
import { selectVehicleModel } from "./modelSelection";
import { detailBudgetOf, QuadLodSwitch } from "./lodSwitch";
import type { DetailLevel } from "./levelOfDetail";

export type { VehicleAppearance } from "./modelPreparation";

export interface VehicleModelProps {
  kind: string;
  hardwareId: string;
  color?: string | null;
  appearance?: VehicleAppearance;
  // The vehicle's id in its view, for the view's budget of full-detail models, and whether
  // it is the focused one (first in that budget); without an id the model is not budgeted.
  budgetId?: string;
  focused?: boolean;
  // Called with the model's root once something is drawn (tests and pickers look it up).
  onReady?: (root: Object3D) => void;
}

export const LOD_FAILED = "Vehicle LOD failed; retaining the available level";

// The large UAV and the rover are fetched as soon as the vehicle module is in the page.
if (typeof window !== "undefined" && typeof fetch === "function") preloadVehicleModels();

function QuadSModel({ color, appearance, onReady, budgetId, focused = false }: Omit<VehicleModelProps, "kind" | "hardwareId">) {
  const lod = useMemo(() => {
    const s = new QuadLodSwitch();
    applyPlacement(s.group, "vantor-quad-s");
    freezeParts(s.group);
    return s;
  }, []);
  const [prepared] = useState<PreparedModel[]>([]);
  const [, setLoadedCount] = useState(0);
  const size = useThree((state) => state.size);
  useEffect(() => {
    let cancelled = false;
    const loadLevel = (level: DetailLevel) =>
      loadModelScene(QUAD_S_LEVEL_URLS[level]).then(
        (scene) => {
          if (cancelled) return;
          const p = prepareModel(scene, { model: "vantor-quad-s", appearance: appearance ?? "standard", color, placement: false });
          prepared.push(p);
          lod.addLevel(level, p.root);
          setLoadedCount((n) => n + 1);
          onReady?.(lod.group);
        },
        (error: unknown) => console.warn(LOD_FAILED, QUAD_S_LEVEL_URLS[level], error),
      );
    // The coarse levels come first so something shows early; the full level follows.
    void Promise.all([loadLevel(2), loadLevel(1)]).then(() => (cancelled ? undefined : loadLevel(0)));
    return () => {
      cancelled = true;
      for (const p of prepared) p.dispose();
    };
    // A model is prepared once per node; a change of look builds a new node (keyed by the caller).
  }, []);
  useFrame((state) => {
    // A vehicle out of view is hidden by its node: its level waits until it is seen again.
    if (!ancestorsVisible(lod.group)) return;
    const budget = budgetId === undefined ? null : detailBudgetOf(state.gl);
    lod.update(state.camera, size.height, budget ? (sizePx) => budget.offer(state.clock.elapsedTime, { id: budgetId!, sizePx, focused }) : undefined);
    if (appearance === "phantom") {
      const opacity = phantomOpacity(state.clock.elapsedTime);
      for (const p of prepared) for (const m of p.ownedMaterials) m.opacity = opacity;
    }
  });
  return <primitive object={lod.group} />;
}

function SingleModel({ url, model, color, appearance, onReady }: Omit<VehicleModelProps, "kind" | "hardwareId"> & { url: string; model: "vantor-quad-l" | "vantor-rover" }) {
  const [prepared, setPrepared] = useState<PreparedModel | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    let cancelled = false;
    let mine: PreparedModel | null = null;
    loadModelScene(url).then(
      (scene) => {
        if (cancelled) return;
        mine = prepareModel(scene, { model, appearance: appearance ?? "standard", color });
        setPrepared(mine);
        onReady?.(mine.root);
      },
      (error: unknown) => {
        if (!cancelled) setFailure(error ?? new Error(`model failed: ${url}`));
      },
    );
    return () => {
      cancelled = true;
      mine?.dispose();
    };
  }, [url]);
  useFrame((state) => {
    if (appearance !== "phantom" || prepared === null) return;
    const opacity = phantomOpacity(state.clock.elapsedTime);
    for (const m of prepared.ownedMaterials) m.opacity = opacity;
  });
  // The scene layer around the model catches this and hides only this vehicle.
  if (failure !== null) throw failure instanceof Error ? failure : new Error(String(failure));
  return prepared === null ? null : <primitive object={prepared.root} />;
}

export function VehicleModel(props: VehicleModelProps) {
  const model = selectVehicleModel(props.kind, props.hardwareId);
  const { color = null, appearance = "standard", onReady, budgetId, focused } = props;
  const key = `${model}:${color ?? ""}:${appearance}`;
  if (model === "vantor-quad-s") return <QuadSModel key={key} color={color} appearance={appearance} onReady={onReady} budgetId={budgetId} focused={focused} />;
  return <SingleModel key={key} url={MODEL_URLS[model]} model={model} color={color} appearance={appearance} onReady={onReady} />;
}
