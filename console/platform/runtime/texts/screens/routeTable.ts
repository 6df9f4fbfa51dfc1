// The route table shared by the UAV and UGV planning tabs, and the selected-waypoint readout
// over the 3-D view.
export default {
  "zh-CN": {
    routeEditing: { leg: "航段", angle: "∠ +X", waypointNumber: "航点 #{{number}}", previousLeg: "上一航段", angleFromSceneX: "与场景 +X 轴夹角" },
    shell: {
      objectPanel: {
        commandBay: {
          waypointMission: {
            empty: "暂无航点",
            addWaypoint: "添加航点",
            actions: "操作",
            insertBefore: "在航点 {{index}} 之前插入",
            insertAfter: "在航点 {{index}} 之后插入",
            moveUp: "上移",
            moveDown: "下移",
            deleteWaypoint: "删除航点",
            fields: { sequence: "序号", yawWithUnit: "偏航 (°)", holdWithUnit: "等待时间 (s)" },
            arrival: { label: "到达动作", next: "无动作", holdCurrentYaw: "等待", holdSetYaw: "等待（指定航向）" },
          },
        },
      },
    },
  },
  "en-US": {
    routeEditing: { leg: "Leg", angle: "∠ +X", waypointNumber: "Waypoint #{{number}}", previousLeg: "Previous leg", angleFromSceneX: "Angle from scene +X" },
    shell: {
      objectPanel: {
        commandBay: {
          waypointMission: {
            empty: "No waypoints",
            addWaypoint: "Add waypoint",
            actions: "Actions",
            insertBefore: "Insert before waypoint {{index}}",
            insertAfter: "Insert after waypoint {{index}}",
            moveUp: "Move up",
            moveDown: "Move down",
            deleteWaypoint: "Delete waypoint",
            fields: { sequence: "Sequence", yawWithUnit: "Yaw (°)", holdWithUnit: "Wait time (s)" },
            arrival: { label: "Arrival action", next: "No action", holdCurrentYaw: "Wait", holdSetYaw: "Wait (specified heading)" },
          },
        },
      },
    },
  },
  "uk-UA": {
    routeEditing: { leg: "Відрізок", angle: "∠ +X", waypointNumber: "Точка #{{number}}", previousLeg: "Попередній відрізок", angleFromSceneX: "Кут від осі +X сцени" },
    shell: {
      objectPanel: {
        commandBay: {
          waypointMission: {
            empty: "Немає точок",
            addWaypoint: "Додати точку",
            actions: "Дії",
            insertBefore: "Вставити перед точкою {{index}}",
            insertAfter: "Вставити після точки {{index}}",
            moveUp: "Вгору",
            moveDown: "Вниз",
            deleteWaypoint: "Видалити точку",
            fields: { sequence: "Порядок", yawWithUnit: "Курс (°)", holdWithUnit: "Час очікування (с)" },
            arrival: { label: "Дія після прибуття", next: "Без дії", holdCurrentYaw: "Чекати", holdSetYaw: "Чекати (заданий курс)" },
          },
        },
      },
    },
  },
};
