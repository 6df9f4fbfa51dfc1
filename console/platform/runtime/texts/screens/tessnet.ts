// Texts of the protocol monitor's readiness panel (the rest of the page uses the system's
// fixed Chinese labels).

const enUS = {
  shell: {
    tessnetMonitor: {
      readiness: {
        title: "Control readiness",
        description: "Shows why controls are or are not available for each entity.",
        entities: "entities",
        ready: "ready",
        blocked: "blocked",
        empty: "No entity state received yet.",
        current: "Current",
        allPassed: "All control gates passed",
        satisfied: "Satisfied",
        entityUid: "Entity UID",
        connectionId: "Connection ID",
        columns: { gate: "Gate", state: "State", value: "Value", age: "Age", reason: "Reason" },
        liveSnapshot: "Live snapshot",
        gates: {
          link: "Link", session: "Session", attached: "Attached", capability: "Capabilities", authority: "Authority",
          frame: "Controller frame", odom: "Odometry", controlState: "Control state",
        },
        states: { pass: "Pass", fail: "Failed", wait: "Waiting", stale: "Stale", missing: "Not provided" },
      },
    },
  },
};

type Texts = typeof enUS;

const zhCN: Texts = {
  shell: {
    tessnetMonitor: {
      readiness: {
        title: "控制就绪",
        description: "显示每个实体的控制为何可用或不可用。",
        entities: "个实体",
        ready: "就绪",
        blocked: "受阻",
        empty: "尚未收到实体状态。",
        current: "当前",
        allPassed: "所有控制门均已通过",
        satisfied: "已满足",
        entityUid: "实体 UID",
        connectionId: "连接 ID",
        columns: { gate: "门", state: "状态", value: "值", age: "时效", reason: "原因" },
        liveSnapshot: "实时快照",
        gates: { link: "链路", session: "会话", attached: "附着", capability: "能力", authority: "控制权", frame: "控制坐标系", odom: "里程计", controlState: "控制状态" },
        states: { pass: "通过", fail: "失败", wait: "等待", stale: "过期", missing: "未提供" },
      },
    },
  },
};

const ukUA: Texts = {
  shell: {
    tessnetMonitor: {
      readiness: {
        title: "Готовність керування",
        description: "Показує, чому керування кожною сутністю доступне чи недоступне.",
        entities: "сутностей",
        ready: "готові",
        blocked: "заблоковані",
        empty: "Стан сутностей ще не отримано.",
        current: "Поточна",
        allPassed: "Усі перевірки керування пройдено",
        satisfied: "Виконано",
        entityUid: "UID сутності",
        connectionId: "ID з'єднання",
        columns: { gate: "Перевірка", state: "Стан", value: "Значення", age: "Вік", reason: "Причина" },
        liveSnapshot: "Живий знімок",
        gates: {
          link: "Зв'язок", session: "Сеанс", attached: "Приєднання", capability: "Можливості", authority: "Повноваження",
          frame: "Система контролера", odom: "Одометрія", controlState: "Стан керування",
        },
        states: { pass: "Пройдено", fail: "Помилка", wait: "Очікування", stale: "Застаріло", missing: "Не надано" },
      },
    },
  },
};

export default { "zh-CN": zhCN, "en-US": enUS, "uk-UA": ukUA };
