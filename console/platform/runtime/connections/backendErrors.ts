// Back-end failures as the operator reads them, shared by the connection manager's operations,
// its dialogs and the device configuration workspace.

import { currentLocale, t } from "../texts";

export type Translate = (key: string, values?: Record<string, string>) => string;
export const CONNECTION_ERRORS = "shell.entry.connection.accessModal.errors";

// The monitor's texts of a library result code end in "（Wire v2 错误码 N）" after the code's
// Chinese description.
const WIRE_CODE = /（Wire v2 错误码 (\d+)）/;

// A back-end error text as the operator reads it: the text itself stays (it is what the logs
// and the vehicle's people see), after a lead-in in the operator's language; a library result
// code is named by its own text. In Chinese the monitor's coded texts are already the lead-in.
export function backendErrorText(error: string, translate: Translate = t, locale: string = currentLocale()): string {
  const coded = WIRE_CODE.exec(error);
  if (coded) {
    if (locale === "zh-CN") return error;
    const code = Number(coded[1]);
    const description = translate(`${CONNECTION_ERRORS}.wireV2.${code >= 1 && code <= 13 ? code : 0}`);
    return translate(`${CONNECTION_ERRORS}.coded`, { description, code: coded[1], reason: error });
  }
  return translate(`${CONNECTION_ERRORS}.backend`, { reason: error });
}
