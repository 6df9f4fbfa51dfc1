// The uk-UA base table (the files of screens/ are merged over it).
import { nestGroups } from "../registry";


export default nestGroups({

});
