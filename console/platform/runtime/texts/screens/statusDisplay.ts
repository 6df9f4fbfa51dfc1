// The Main View's bottom status display (status rail and pose readout) and the object panel's
// onboard resource strip.
export default {
  "zh-CN": {
    shell: {
      viewport: {
        statusRail: {
          authorityConflict: "控制权被其他控制端占用",
          authorityConflictDetail: "该车辆的控制租约由另一个控制端持有，本站只能查看。",
          fields: { updateRate: "更新频率" },
          values: { unaligned: "未对齐", noData: "无数据", contractUpgrade: "需要升级 Bridge 定位约定", unknownValue: "未知（{{value}}）" },
          odomSources: { viobot_stereo3_ekf: "VIOBOT stereo3 EKF", viobot_stereo3: "VIOBOT stereo3" },
          pose: { position: "位置", velocity: "速度", attitude: "姿态", pitch: "俯仰", roll: "横滚", yaw: "偏航" },
        },
      },
      objectPanel: {
        resources: {
          ariaLabel: "机载资源",
          cpu: "CPU",
          memory: "内存",
          nodes: "在线节点",
          nodesStale: "最近节点快照",
          nodesWaiting: "运行组件",
          bandwidth: "传输带宽",
          uplink: "上行",
          downlink: "下行",
          latency: "链路延迟",
          waiting: "等待中",
          disconnected: "已断开",
          live: "实时",
          stale: "已过期",
        },
      },
    },
  },
  "en-US": {
    shell: {
      viewport: {
        statusRail: {
          authorityConflict: "Control lease held by another station",
          authorityConflictDetail: "Another station holds this vehicle's control lease; this station can only watch.",
          fields: { updateRate: "Update rate" },
          values: { unaligned: "Unaligned", noData: "No data", contractUpgrade: "Bridge localization contract upgrade required", unknownValue: "Unknown ({{value}})" },
          odomSources: { viobot_stereo3_ekf: "VIOBOT stereo3 EKF", viobot_stereo3: "VIOBOT stereo3" },
          pose: { position: "POSITION", velocity: "VELOCITY", attitude: "ATTITUDE", pitch: "Pitch", roll: "Roll", yaw: "Yaw" },
        },
      },
      objectPanel: {
        resources: {
          ariaLabel: "Onboard resources",
          cpu: "CPU",
          memory: "Memory",
          nodes: "Online Nodes",
          nodesStale: "Last Node Snapshot",
          nodesWaiting: "Runtime Components",
          bandwidth: "Transfer bandwidth",
          uplink: "Uplink",
          downlink: "Downlink",
          latency: "Link latency",
          waiting: "Waiting",
          disconnected: "Disconnected",
          live: "Live",
          stale: "Stale",
        },
      },
    },
  },
  "uk-UA": {
    shell: {
      viewport: {
        statusRail: {
          authorityConflict: "Керування утримує інша станція",
          authorityConflictDetail: "Оренду керування цим апаратом утримує інша станція; ця станція може лише спостерігати.",
          fields: { updateRate: "Частота оновлення" },
          values: { unaligned: "Не вирівняно", noData: "Немає даних", contractUpgrade: "Потрібне оновлення контракту локалізації Bridge", unknownValue: "Невідомо ({{value}})" },
          odomSources: { viobot_stereo3_ekf: "VIOBOT stereo3 EKF", viobot_stereo3: "VIOBOT stereo3" },
          pose: { position: "ПОЛОЖЕННЯ", velocity: "ШВИДКІСТЬ", attitude: "ОРІЄНТАЦІЯ", pitch: "Тангаж", roll: "Крен", yaw: "Курс" },
        },
      },
      objectPanel: {
        resources: {
          ariaLabel: "Бортові ресурси",
          cpu: "ЦП",
          memory: "Пам'ять",
          nodes: "Вузли онлайн",
          nodesStale: "Останній знімок вузлів",
          nodesWaiting: "Компоненти середовища",
          bandwidth: "Пропускна здатність",
          uplink: "Висхідний",
          downlink: "Низхідний",
          latency: "Затримка зв'язку",
          waiting: "Очікування",
          disconnected: "Відключено",
          live: "Наживо",
          stale: "Застаріло",
        },
      },
    },
  },
};
