// Texts of the protocol monitor page: its header, tabs, tables, the readiness panel and the
// gates' reasons and values. The Chinese texts are the page's own labels, kept word for word;
// what the monitor or vehicle reports (states, errors, details) is shown as it comes.

const enUS = {
  shell: {
    tessnetMonitor: {
      page: { overview: "Endpoint discovery, session state, entity directory and protocol log", refresh: "Refresh snapshot", error: "TessNet error" },
      tabs: { discovery: "Endpoint discovery", connections: "Connections and entities", events: "Protocol events", logs: "Logs and snapshot" },
      endpoints: {
        line: "UDP {{bind}} · {{count}} endpoints", rescan: "Rescan", empty: "No TessNet discovery broadcast received yet.",
        columns: { endpoint: "Endpoint", endpointId: "Endpoint ID", address: "Address", vehicles: "Vehicles", sequence: "Sequence", state: "State" },
        states: { stale: "Broadcast expired", connected: "Connected", online: "Online" },
        summary: { unknown: "Directory unknown", none: "No running instances", one: "1 entity", many: "{{count}} entities" },
      },
      sessions: {
        line: "{{sessions}} sessions · {{entities}} entities · {{session}} / {{link}}", empty: "No TessNet sessions.", refreshing: "refreshing",
        waitingInbound: "Waiting for valid inbound", waitingProbe: "Waiting for response", probeCounts: "{{failures}} failures · {{isolated}} isolated",
        columns: { connectionId: "Connection ID", peerId: "Peer ID", remote: "Remote", session: "Session", revision: "Directory revision", liveness: "Session liveness", probe: "Directory probe", state: "State" },
      },
      leases: {
        heading: "Control leases", description: "Read-only; the runtime maintains connection and control authority on its own", empty: "No lease state.", pending: "In progress",
        columns: { entity: "Entity", scope: "Scope", state: "State", remaining: "Time left", result: "Last result" },
      },
      relays: {
        heading: "H.264 live relay", description: "RTSP/RTP depacketizing and local frame stream, read-only diagnostics", empty: "No local H.264 live sessions.",
        waitingSdp: "Waiting for SDP", frames: "{{fps}} FPS · {{count}} frames", drops: "{{lost}} RTP lost · {{dropped}} queue drops", waitingFrame: "Waiting for the first frame",
        latency: "{{age}} ms · first frame {{first}} ms", reconnects: "{{count}} reconnects", playing: "Playing",
        columns: { entity: "Entity", camera: "Camera", codec: "Codec", resolution: "Resolution", frames: "Frame stream", drops: "Packet loss", latency: "Latency", state: "State" },
      },
      directory: {
        heading: "Entity directory", noSelection: "No entity selected", empty: "The session has not returned an entity directory yet.", yes: "Yes", no: "No",
        columns: { name: "Name", entityUid: "Entity UID", vehicleKey: "Vehicle Key", agent: "Agent", role: "Role", availability: "Availability", attached: "Attached" },
      },
      events: {
        line: "Last {{count}} session, command and directory events", empty: "No protocol events.",
        columns: { time: "Time", event: "Event", summary: "Summary", correlation: "Correlation", phase: "Phase", result: "Result" },
      },
      logs: {
        line: "Last {{count}} entries of the local TessNet runtime", empty: "No TessNet runtime log.", waitingSnapshot: "Waiting for the runtime snapshot", copy: "Copy debug snapshot",
        columns: { time: "Time", level: "Level", source: "Source", message: "Message" },
      },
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
        gateReasons: {
          linkState: "Connection state: {{state}}", noConnection: "No matching connection", sessionNotActive: "Session not ACTIVE yet", sessionWaiting: "Waiting for the peer and session",
          notAttached: "Entity not attached yet", attachUnknown: "Attach state not provided", missing: "Missing: {{list}}", contractIncomplete: "Capability contract incomplete",
          noCapabilities: "Capabilities missing", noLease: "No entity lease received yet", acquiring: "Acquiring control authority", leaseState: "Lease state: {{state}}",
          waitingFrame: "Waiting for the controller frame", odomStale: "Odometry stale", noOdom: "No controller odometry received yet",
          controlStale: "{{kind}} control state stale", noControlState: "No {{kind}} control state received yet",
        },
        values: {
          attached: "Attached", detached: "Not attached", contractComplete: "Contract complete", capabilitiesMissing: "Capabilities missing", ugvCapabilities: "UGV control capabilities",
          remaining: "{{state}} · {{age}} left", ugvControlState: "State {{state}}", session: "Peer {{peer}} · Session {{session}}",
        },
        ages: { unknown: "Not provided", live: "Live snapshot" },
      },
    },
  },
};

type Texts = typeof enUS;

const zhCN: Texts = {
  shell: {
    tessnetMonitor: {
      page: { overview: "端点发现、会话状态、实体目录与协议日志", refresh: "刷新快照", error: "TessNet 错误" },
      tabs: { discovery: "端点发现", connections: "连接与实体", events: "协议事件", logs: "日志与快照" },
      endpoints: {
        line: "UDP {{bind}} · {{count}} 个端点", rescan: "重新扫描", empty: "尚未收到 TessNet 发现广播。",
        columns: { endpoint: "端点", endpointId: "Endpoint ID", address: "地址", vehicles: "载具摘要", sequence: "序列", state: "状态" },
        states: { stale: "广播过期", connected: "已连接", online: "在线" },
        summary: { unknown: "目录未知", none: "无运行实例", one: "1 台实体", many: "{{count}} 台实体" },
      },
      sessions: {
        line: "{{sessions}} 条会话 · {{entities}} 个实体 · {{session}} / {{link}}", empty: "当前没有 TessNet 会话。", refreshing: "刷新中",
        waitingInbound: "等待有效入站", waitingProbe: "等待响应", probeCounts: "{{failures}} 次失败 · {{isolated}} 条隔离",
        columns: { connectionId: "Connection ID", peerId: "Peer ID", remote: "远端", session: "Session", revision: "目录版本", liveness: "会话存活", probe: "目录探测", state: "状态" },
      },
      leases: {
        heading: "控制租约", description: "只读状态；连接与控制权生命周期由运行时自动维护", empty: "当前没有租约状态。", pending: "处理中",
        columns: { entity: "实体", scope: "作用域", state: "状态", remaining: "剩余租期", result: "最近结果" },
      },
      relays: {
        heading: "H.264 直播 Relay", description: "RTSP/RTP 解包与本地帧流，只读诊断", empty: "当前没有本地 H.264 直播会话。",
        waitingSdp: "等待 SDP", frames: "{{fps}} FPS · {{count}} 帧", drops: "{{lost}} RTP 丢包 · {{dropped}} 队列丢弃", waitingFrame: "等待首帧",
        latency: "{{age}} ms · 首帧 {{first}} ms", reconnects: "重连 {{count}} 次", playing: "播放中",
        columns: { entity: "实体", camera: "相机", codec: "Codec", resolution: "分辨率", frames: "帧流", drops: "丢包", latency: "时延", state: "状态" },
      },
      directory: {
        heading: "实体目录", noSelection: "未选择实体", empty: "会话尚未返回实体目录。", yes: "是", no: "否",
        columns: { name: "名称", entityUid: "Entity UID", vehicleKey: "Vehicle Key", agent: "Agent", role: "角色", availability: "可用性", attached: "附着" },
      },
      events: {
        line: "最近 {{count}} 条会话、命令与目录事件", empty: "当前没有协议事件。",
        columns: { time: "时间", event: "事件", summary: "摘要", correlation: "Correlation", phase: "阶段", result: "结果" },
      },
      logs: {
        line: "本地 TessNet 运行时最近 {{count}} 条记录", empty: "当前没有 TessNet 运行日志。", waitingSnapshot: "等待运行时快照", copy: "复制调试快照",
        columns: { time: "时间", level: "级别", source: "来源", message: "消息" },
      },
      readiness: {
        heading: "控制就绪", description: "显示每个实体的控制为何可用或不可用。", current: "当前", empty: "尚未收到实体状态。",
        summary: { entities: "个实体", pass: "就绪", blocked: "受阻" },
        reasons: { ready: "所有控制门均已通过", ok: "已满足" },
        detail: { entityUid: "实体 UID", connection: "连接 ID" },
        states: { pass: "通过", fail: "失败", wait: "等待", stale: "过期", missing: "未提供" },
        fields: { link: "链路", session: "会话", attached: "附着", capability: "能力", authority: "控制权", frame: "控制坐标系", odom: "里程计", controlState: "控制状态" },
        gateReasons: {
          linkState: "连接状态：{{state}}", noConnection: "找不到对应连接", sessionNotActive: "会话尚未 ACTIVE", sessionWaiting: "等待 Peer/Session 就绪",
          notAttached: "实体尚未附着", attachUnknown: "未提供附着状态", missing: "缺少：{{list}}", contractIncomplete: "能力合同不完整",
          noCapabilities: "缺少能力", noLease: "尚未收到实体租约", acquiring: "正在获取控制权", leaseState: "租约状态：{{state}}",
          waitingFrame: "等待控制坐标系", odomStale: "里程计已过期", noOdom: "尚未收到控制里程计",
          controlStale: "{{kind}} 控制状态已过期", noControlState: "尚未收到 {{kind}} 控制状态",
        },
        values: {
          attached: "已附着", detached: "未附着", contractComplete: "合同完整", capabilitiesMissing: "缺少能力", ugvCapabilities: "UGV 控制能力",
          remaining: "{{state}} · {{age}} 剩余", ugvControlState: "状态 {{state}}", session: "对端 {{peer}} · 会话 {{session}}",
        },
        ages: { unknown: "未提供", live: "实时快照" },
      },
    },
  },
};

const ukUA: Texts = {
  shell: {
    tessnetMonitor: {
      page: { overview: "Виявлення кінцевих точок, стан сеансів, каталог сутностей і журнал протоколу", refresh: "Оновити знімок", error: "Помилка TessNet" },
      tabs: { discovery: "Виявлення кінцевих точок", connections: "Підключення і сутності", events: "Події протоколу", logs: "Журнали і знімок" },
      endpoints: {
        line: "UDP {{bind}} · кінцевих точок: {{count}}", rescan: "Сканувати знову", empty: "Трансляцію виявлення TessNet ще не отримано.",
        columns: { endpoint: "Кінцева точка", endpointId: "ID кінцевої точки", address: "Адреса", vehicles: "Апарати", sequence: "Послідовність", state: "Стан" },
        states: { stale: "Трансляція застаріла", connected: "Підключено", online: "У мережі" },
        summary: { unknown: "Каталог невідомий", none: "Немає запущених екземплярів", one: "1 сутність", many: "Сутностей: {{count}}" },
      },
      sessions: {
        line: "Сеансів: {{sessions}} · сутностей: {{entities}} · {{session}} / {{link}}", empty: "Сеансів TessNet немає.", refreshing: "оновлюється",
        waitingInbound: "Очікування дійсних вхідних даних", waitingProbe: "Очікування відповіді", probeCounts: "невдач: {{failures}} · ізольовано: {{isolated}}",
        columns: { connectionId: "ID підключення", peerId: "ID вузла", remote: "Віддалена адреса", session: "Сеанс", revision: "Ревізія каталогу", liveness: "Активність сеансу", probe: "Перевірка каталогу", state: "Стан" },
      },
      leases: {
        heading: "Оренди керування", description: "Лише читання; підключення і право керування середовище виконання підтримує саме", empty: "Стану оренд немає.", pending: "Обробляється",
        columns: { entity: "Сутність", scope: "Область", state: "Стан", remaining: "Залишок оренди", result: "Останній результат" },
      },
      relays: {
        heading: "Ретрансляція H.264", description: "Розпакування RTSP/RTP і локальний потік кадрів, діагностика лише для читання", empty: "Локальних сеансів H.264 немає.",
        waitingSdp: "Очікування SDP", frames: "{{fps}} FPS · кадрів: {{count}}", drops: "втрачено RTP: {{lost}} · скинуто з черги: {{dropped}}", waitingFrame: "Очікування першого кадру",
        latency: "{{age}} мс · перший кадр {{first}} мс", reconnects: "перепідключень: {{count}}", playing: "Відтворюється",
        columns: { entity: "Сутність", camera: "Камера", codec: "Кодек", resolution: "Роздільність", frames: "Потік кадрів", drops: "Втрати", latency: "Затримка", state: "Стан" },
      },
      directory: {
        heading: "Каталог сутностей", noSelection: "Сутність не вибрано", empty: "Сеанс ще не повернув каталог сутностей.", yes: "Так", no: "Ні",
        columns: { name: "Назва", entityUid: "UID сутності", vehicleKey: "Ключ апарата", agent: "Агент", role: "Роль", availability: "Доступність", attached: "Приєднання" },
      },
      events: {
        line: "Останні події сеансів, команд і каталогу: {{count}}", empty: "Подій протоколу немає.",
        columns: { time: "Час", event: "Подія", summary: "Зведення", correlation: "Кореляція", phase: "Фаза", result: "Результат" },
      },
      logs: {
        line: "Останні записи локального середовища TessNet: {{count}}", empty: "Журналу середовища TessNet немає.", waitingSnapshot: "Очікування знімка середовища", copy: "Копіювати знімок налагодження",
        columns: { time: "Час", level: "Рівень", source: "Джерело", message: "Повідомлення" },
      },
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
        gateReasons: {
          linkState: "Стан підключення: {{state}}", noConnection: "Відповідного підключення немає", sessionNotActive: "Сеанс ще не ACTIVE", sessionWaiting: "Очікування готовності вузла і сеансу",
          notAttached: "Сутність ще не приєднано", attachUnknown: "Стан приєднання не надано", missing: "Бракує: {{list}}", contractIncomplete: "Контракт можливостей неповний",
          noCapabilities: "Бракує можливостей", noLease: "Оренду сутності ще не отримано", acquiring: "Отримання права керування", leaseState: "Стан оренди: {{state}}",
          waitingFrame: "Очікування системи координат контролера", odomStale: "Одометрія застаріла", noOdom: "Одометрію контролера ще не отримано",
          controlStale: "Стан керування {{kind}} застарів", noControlState: "Стан керування {{kind}} ще не отримано",
        },
        values: {
          attached: "Приєднано", detached: "Не приєднано", contractComplete: "Контракт повний", capabilitiesMissing: "Бракує можливостей", ugvCapabilities: "Можливості керування UGV",
          remaining: "{{state}} · залишилося {{age}}", ugvControlState: "Стан {{state}}", session: "Вузол {{peer}} · Сеанс {{session}}",
        },
        ages: { unknown: "Не надано", live: "Знімок наживо" },
      },
    },
  },
};

export default { "zh-CN": zhCN, "en-US": enUS, "uk-UA": ukUA };
