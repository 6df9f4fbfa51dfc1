// The route table in the page: inputs only where the arrival action uses them, the column
// order Sequence, Arrival action, X, Y, Z, Yaw, Wait time, Actions, and Enter on a row selecting it.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RouteTable } from "../../components/layout/commandBay/RouteTable";
import { waypointEditorStore } from "../../platform/runtime/commands/waypointEditorStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
const t = (key: string) => key.split(".").pop() ?? key;

async function draw(key: string, ground: boolean): Promise<void> {
  waypointEditorStore.getState().activate(key, true, ground);
  await act(async () => root.render(<RouteTable vehicleKey={key} ground={ground} t={t} />));
}

beforeEach(() => {
  // The kit's overflow menu measures itself; jsdom has no observer.
  if (!("ResizeObserver" in globalThis)) {
    (globalThis as Record<string, unknown>).ResizeObserver = class {
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    };
  }
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

const fieldsOf = (row: Element) => [...row.querySelectorAll("[data-field]")].map((e) => e.getAttribute("data-field"));

describe("route table", () => {
  it("an air route: yaw only for a set heading, wait only for a waiting action, in the table's column order", async () => {
    await draw("table-air", false);
    expect([...container.querySelectorAll("thead th")].map((th) => th.textContent)).toEqual(["sequence", "label", "x (m)", "y (m)", "z (m)", "yawWithUnit", "holdWithUnit", "actions"]);
    const rows = [...container.querySelectorAll("tbody tr")];
    expect(rows.map(fieldsOf)).toEqual([
      ["arrivalAction", "x", "y", "z"],
      ["arrivalAction", "x", "y", "z", "hold"],
      ["arrivalAction", "x", "y", "z", "yaw", "hold"],
    ]);
  });

  it("a ground route sets the arrival action too, and Enter on a row selects it", async () => {
    const editor = waypointEditorStore.getState();
    await draw("table-ground", true);
    await act(async () => editor.insertWaypoint("table-ground", 1));
    await act(async () => editor.setArrivalAction("table-ground", waypointEditorStore.getState().contexts["table-ground"].waypoints[1].id, "holdSetYaw"));
    const rows = [...container.querySelectorAll("tbody tr")] as HTMLElement[];
    expect(rows.map(fieldsOf)).toEqual([["arrivalAction", "x", "y"], ["arrivalAction", "x", "y", "yaw", "hold"]]);
    await act(async () => rows[0].dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    const route = waypointEditorStore.getState().contexts["table-ground"];
    expect(route.selectedWaypointId).toBe(route.waypoints[0].id);
  });
});
