// The session stage's texts: the placeholder while the workbench loads and the banner over
// every screen while the page shows the in-page demo data; and why a workspace of the rail
// cannot be opened (shown on hover over the disabled entry).
export default {
  "zh-CN": {
    shell: {
      stage: { loadingWorkspace: "正在加载控制工作区", demoData: "演示数据：未连接地面站网关。所示设备与数据均为模拟，不会发送到任何载具。" },
      workspaceRail: { disabledReasons: { fleet: "需要一台在线的编队模式设备", pointcloud: "当前设备不支持建图" } },
    },
  },
  "en-US": {
    shell: {
      stage: { loadingWorkspace: "Loading control workspace", demoData: "Demo data: no ground station gateway is connected. The vehicles and data shown are simulated; nothing is sent to any vehicle." },
      workspaceRail: { disabledReasons: { fleet: "Needs an online vehicle in swarm mode", pointcloud: "The selected vehicle does not offer mapping" } },
    },
  },
  "uk-UA": {
    shell: {
      stage: { loadingWorkspace: "Завантаження робочого простору керування", demoData: "Демонстраційні дані: шлюз наземної станції не підключено. Показані апарати й дані змодельовані; нічого не надсилається жодному апарату." },
      workspaceRail: { disabledReasons: { fleet: "Потрібен пристрій у режимі рою, що працює", pointcloud: "Вибраний пристрій не підтримує картографування" } },
    },
  },
};
