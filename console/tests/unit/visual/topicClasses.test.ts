// @vitest-environment node
import { describe, expect, it } from "vitest";
import { classifyVisualTopic, subscriptionKey, wantedVisualClass } from "../../../platform/visual/visualTopicSubscriptions";

describe("visual topic classes", () => {
  it.each<[Parameters<typeof classifyVisualTopic>[0], string | null]>([
    [{ streamClass: " visual.map ", visualRole: "scene.markers", visualKind: "point_cloud" }, "visual.map"],
    [{ streamClass: "state", visualRole: "scene.planner.occupancy_inflate", visualKind: "point_cloud" }, "visual.map"],
    [{ visualRole: "scene.point_cloud.world", visualKind: "point_cloud" }, "visual.map"],
    [{ visualRole: "scene.point_cloud.live", visualKind: "point_cloud" }, "visual.scan"],
    [{ visualRole: "scene.point_cloud.sensor", visualKind: "point_cloud" }, "visual.scan"],
    [{ visualRole: "scene.planner.scan_hard", visualKind: "point_cloud" }, "visual.scan"],
    [{ visualRole: "scene.markers", visualKind: "marker_array" }, "visual.marker"],
    [{ visualRole: "lidar", visualKind: "point_cloud" }, "diagnostic"],
    [{ streamClass: "diagnostic", visualRole: "scene.markers", visualKind: "marker_array" }, "diagnostic"],
    [{ visualRole: null, visualKind: null }, null],
  ])("%j is %s", (topic, cls) => {
    expect(classifyVisualTopic(topic)).toBe(cls);
  });

  it.each<[string | null, { markers: boolean; livePointCloud: boolean }, boolean]>([
    ["visual.marker", { markers: true, livePointCloud: false }, true],
    ["visual.marker", { markers: false, livePointCloud: true }, false],
    ["visual.map", { markers: false, livePointCloud: true }, true],
    ["visual.scan", { markers: true, livePointCloud: false }, false],
    ["diagnostic", { markers: true, livePointCloud: true }, false],
  ])("%s with layers %j is subscribed: %s", (cls, layers, wanted) => {
    expect(wantedVisualClass(cls as never, layers)).toBe(wanted);
  });

  it("keys by connection, session, stream and topic joined with NUL", () => {
    expect(subscriptionKey({ connectionId: "c", sessionId: 7, streamUid: "s", topicName: "/t" })).toBe("c\u00007\u0000s\u0000/t");
  });
});
