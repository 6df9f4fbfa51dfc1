// Texts of the protocol monitor's readiness panel (the rest of the page uses the system's
// fixed Chinese labels).

const enUS = {
  shell: {
    tessnetMonitor: {
      readiness: {
        heading: "Control readiness",
        description: "Shows why controls are or are not available for each entity.",
        current: "Current",
        empty: "No entity state received yet.",
        summary: { entities: "entities", pass: "ready", blocked: "blocked" },
        reasons: { ready: "All control gates passed", ok: "Satisfied" },
        detail: { entityUid: "Entity UID", connection: "Connection ID" },
        states: { pass: "Pass", fail: "Failed", wait: "Waiting", stale: "Stale", missing: "Not provided" },
        fields: {
          link: "Link", session: "Session", attached: "Attached", capability: "Capabilities", authority: "Authority",
          frame: "Controller frame", odom: "Odometry", controlState: "Control state",
        },
      },
    },
  },
};

type Texts = typeof enUS;

const zhCN: Texts = {
  shell: {
    tessnetMonitor: {
      readiness: {
        heading: "控制就绪", description: "显示每个实体的控制为何可用或不可用。", current: "当前", empty: "尚未收到实体状态。",
        summary: { entities: "个实体", pass: "就绪", blocked: "受阻" },
        reasons: { ready: "所有控制门均已通过", ok: "已满足" },
        detail: { entityUid: "实体 UID", connection: "连接 ID" },
        states: { pass: "通过", fail: "失败", wait: "等待", stale: "过期", missing: "未提供" },
        fields: { link: "链路", session: "会话", attached: "附着", capability: "能力", authority: "控制权", frame: "控制坐标系", odom: "里程计", controlState: "控制状态" },
      },
    },
  },
};

const ukUA: Texts = {
  shell: {
    tessnetMonitor: {
      readiness: {
        heading: "Готовність керування", description: "Показує, чому керування кожною сутністю доступне чи недоступне.", current: "Поточна",
        empty: "Стан сутностей ще не отримано.",
        summary: { entities: "сутностей", pass: "готові", blocked: "заблоковані" },
        reasons: { ready: "Усі перевірки керування пройдено", ok: "Виконано" },
        detail: { entityUid: "UID сутності", connection: "ID з'єднання" },
        states: { pass: "Пройдено", fail: "Помилка", wait: "Очікування", stale: "Застаріло", missing: "Не надано" },
        fields: {
          link: "Зв'язок", session: "Сеанс", attached: "Приєднання", capability: "Можливості", authority: "Повноваження",
          frame: "Система контролера", odom: "Одометрія", controlState: "Стан керування",
        },
      },
    },
  },
};

export default { "zh-CN": zhCN, "en-US": enUS, "uk-UA": ukUA };
