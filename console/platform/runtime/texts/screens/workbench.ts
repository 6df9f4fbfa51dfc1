// The session stage's texts: the placeholder while the workbench loads, and the banner over
// every screen while the page shows the in-page demo data.
export default {
  "zh-CN": { shell: { stage: { loadingWorkspace: "正在加载控制工作区", demoData: "演示数据：未连接地面站网关。所示设备与数据均为模拟，不会发送到任何载具。" } } },
  "en-US": { shell: { stage: { loadingWorkspace: "Loading control workspace", demoData: "Demo data: no ground station gateway is connected. The vehicles and data shown are simulated; nothing is sent to any vehicle." } } },
  "uk-UA": { shell: { stage: { loadingWorkspace: "Завантаження робочого простору керування", demoData: "Демонстраційні дані: шлюз наземної станції не підключено. Показані апарати й дані змодельовані; нічого не надсилається жодному апарату." } } },
};
