// Every named layer of the scene sits in one of these: a layer that throws disappears, is
// logged with the scene's diagnostics, and comes back when the scene reset key changes.

import { Component, type ReactNode } from "react";

export interface SceneDiagnostics {
  connectionId: string | null;
  sessionId: string | number | null;
  vehicleKey: string | null;
  projection: string;
}

interface Props {
  layer: string;
  resetKey: string;
  diagnostics: SceneDiagnostics;
  children?: ReactNode;
  // Tells the page which layers are down (the tests read it too).
  onFailure?: (layer: string, failed: boolean) => void;
}

interface State {
  failedKey: string | null;
}

export class SceneLayerBoundary extends Component<Props, State> {
  override state: State = { failedKey: null };

  static getDerivedStateFromError(): Partial<State> {
    return { failedKey: "pending" };
  }

  override componentDidCatch(error: unknown): void {
    console.error("3D scene layer failed", { layer: this.props.layer, diagnostics: this.props.diagnostics, error });
    this.setState({ failedKey: this.props.resetKey });
    this.props.onFailure?.(this.props.layer, true);
  }

  override componentDidUpdate(previous: Props): void {
    if (this.state.failedKey !== null && this.state.failedKey !== "pending" && previous.resetKey !== this.props.resetKey) {
      this.setState({ failedKey: null });
      this.props.onFailure?.(this.props.layer, false);
    }
  }

  override render(): ReactNode {
    return this.state.failedKey === null ? this.props.children : null;
  }
}

// The module's own boundary: a scene that cannot load or whose top level throws.
interface ModuleProps {
  resetKey: string;
  fallback: ReactNode;
  children?: ReactNode;
  onFailed?: () => void;
}

export class SceneModuleBoundary extends Component<ModuleProps, State> {
  override state: State = { failedKey: null };

  static getDerivedStateFromError(): Partial<State> {
    return { failedKey: "pending" };
  }

  override componentDidCatch(error: unknown): void {
    console.error("3D scene module failed", { resetKey: this.props.resetKey, error });
    this.setState({ failedKey: this.props.resetKey });
    this.props.onFailed?.();
  }

  override componentDidUpdate(previous: ModuleProps): void {
    if (this.state.failedKey !== null && this.state.failedKey !== "pending" && previous.resetKey !== this.props.resetKey) this.setState({ failedKey: null });
  }

  override render(): ReactNode {
    return this.state.failedKey === null ? this.props.children : this.props.fallback;
  }
}
