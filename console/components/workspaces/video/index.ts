// The live video pieces, loaded lazily; `mountLiveTile` puts one tile into a plain element
// (the console's own test pages and tools use it; the Media workspace renders `LiveTile`).

import { createRoot } from "react-dom/client";
import { createElement } from "react";
import { LiveTile, type LiveTileProps } from "./LiveTile";
import { textsIn } from "./textsIn";

export { LiveTile, type LiveTileProps } from "./LiveTile";
export { LiveStreamDemuxer } from "./liveStreamDemuxer";
export { LiveStreamPlayer } from "./liveStreamPlayer";
export { createLiveMuxer } from "./liveMuxer";
export { LiveViewController, deriveLiveDisplayState, pickLiveDiagnostics } from "./liveViewController";
export { liveErrorText } from "./liveErrorText";
export { textsIn } from "./textsIn";

export type MountedTileProps = Omit<LiveTileProps, "translate"> & { locale?: string };

export interface MountedLiveTile {
  update(changes: Partial<MountedTileProps>): void;
  unmount(): void;
}

export function mountLiveTile(container: HTMLElement, initial: MountedTileProps): MountedLiveTile {
  const root = createRoot(container);
  let props = initial;
  const render = () => {
    const { locale, ...rest } = props;
    root.render(createElement(LiveTile, { ...rest, translate: locale ? textsIn(locale) : undefined }));
  };
  render();
  return {
    update(changes) {
      props = { ...props, ...changes };
      render();
    },
    unmount() {
      root.unmount();
    },
  };
}
