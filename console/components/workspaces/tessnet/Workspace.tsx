// The "tessnet" workspace slot: the protocol monitor page.
import { TessnetWorkspace } from "./TessnetWorkspace";

export default function Workspace() {
  return <TessnetWorkspace />;
}
