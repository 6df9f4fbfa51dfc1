// The en-US base table (the files of screens/ are merged over it).
import { nestGroups } from "../textTable";
import operations from "./operations";
import settings from "./settings";
import shellEntry from "./shellEntry";
import shellViewport from "./shellViewport";
import shellObjectPanel from "./shellObjectPanel";
import shellWorkspaces from "./shellWorkspaces";

export default nestGroups({
  ...operations,
  ...settings,
  ...shellEntry,
  ...shellViewport,
  ...shellObjectPanel,
  ...shellWorkspaces,
});
