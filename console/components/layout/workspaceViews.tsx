// Workspace pages are found by place, so each workspace adds its page without touching the
// workbench: `components/workspaces/<id>/Workspace.tsx` (the folder is the rail id) and the
// device configuration page for "maintenance". Each loads on first visit.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import type { Workspace } from "./shellRules";

type Loader = () => Promise<{ default: ComponentType }>;

const LOADERS = import.meta.glob<{ default: ComponentType }>(["../workspaces/*/Workspace.tsx", "../settings/workspace/Workspace.tsx"]);

function workspaceIdOf(path: string): string {
  if (path.startsWith("../settings/workspace/")) return "maintenance";
  return path.split("/")[2];
}

const VIEWS = new Map<string, LazyExoticComponent<ComponentType>>(
  Object.entries(LOADERS).map(([path, load]) => [workspaceIdOf(path), lazy(load as Loader)]),
);

export function hasWorkspaceView(id: Workspace): boolean {
  return VIEWS.has(id);
}

export function WorkspaceView({ id }: { id: Workspace }) {
  const View = VIEWS.get(id);
  if (!View) return null;
  return (
    <Suspense fallback={null}>
      <View />
    </Suspense>
  );
}
