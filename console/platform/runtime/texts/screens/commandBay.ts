// Texts of the command bay, its control tabs, the navigation goal, the emergency stop and the
// readiness notices, as the bay shows them.

const enUS = {
  alerts: { logs: { emergencySent: "Emergency stop sent" } },
  widgets: {
    emergency: {
      primaryAction: "Emergency stop",
      modal: {
        label: "Irreversible action",
        title: "Confirm emergency stop",
        target: "Target",
        consequence: "Emergency stop immediately terminates control output for this vehicle. It cannot be recovered during the current run.",
        restartRequired: "To control this vehicle again, restart the entire Vantor system on the target computer.",
        cancel: "Cancel",
        confirm: "Confirm emergency stop",
      },
    },
  },
  shell: {
    viewport: {
      toolbar: { navGoal: "2D navigation goal" },
      notifications: {
        readinessTitle: "Control readiness limited",
        sceneReadinessTitle: "Scene goals unavailable",
        localReadySceneBlocked: "Local control available; scene unaligned, scene goals unavailable",
      },
      navGoal: {
        noVehicle: "Select a vehicle first",
        unsupportedVehicle: "This vehicle type does not support 2D navigation goals",
        connectionUnavailable: "The Bridge connection is not ready",
        notAttached: "The vehicle is not attached",
        unsupported: "The Bridge does not support the 2D goal protocol",
        odomUnavailable: "Controller odometry is unavailable",
        frameUnavailable: "The controller frame is unavailable",
        consumerUnavailable: "No planner is listening for 2D goals",
        frameTransformUnavailable: "The goal coordinates cannot be transformed",
        delivered: "Goal delivered to the ROS planner",
        confirmTitle: "Confirm navigation goal",
        confirm: "Publish goal",
        cancel: "Cancel",
        confirmCopyUav: "This goal is delivered to the active planner and will not take off automatically.",
        confirmCopyUgv: "This target will replace the UGV move goal currently in progress.",
        sendFailed: "Navigation goal failed",
      },
    },
    objectPanel: {
      actions: { takeoff: "Takeoff", land: "Land", holdPosition: "Hold" },
      commandStatus: {
        timeoutMessage: "No ACK within {{seconds}}s. Check the link or retry.",
        states: { sending: "Sending", ack: "ACK received", executed: "Executed", rejected: "Rejected", "timed-out": "Timed out" },
      },
      commandBay: {
        emergencyStopDescription: "Emergency stop permanently stops the current system. Restart is required before control can resume.",
        tabs: { control: "UAV control", planning: "UAV planning", ugvControl: "UGV control", ugvPlanning: "UGV planning", features: "Module management" },
        unsupportedVehicle: {
          heading: "Unsupported vehicle type",
          detail: "Entity type {{agentType}} cannot be mapped to a UAV or UGV. Controls remain locked.",
        },
        contractMismatch: {
          heading: "Control contract mismatch",
          detail: "This vehicle does not declare the complete Vantor UAV control contract, so the control workspace is unavailable.",
        },
        safetyLock: {
          heading: "Flight control locked",
          detail: "Emergency stop has been triggered. Restart the UAV system and establish a new connection.",
        },
        lockReasons: { linkLost: "Link lost", missionActive: "Mission active", returning: "Autonomous return active", obstacleWarning: "Obstacle warning" },
        actionLogTitles: {
          directControl: "Move task", hover: "Hover", takeoff: "Takeoff", land: "Landing", navGoal: "Navigation task",
          returnHome: "Return home", waypointMission: "Waypoint mission", emergencyKill: "Emergency stop", failedSuffix: " aborted",
        },
        directControl: {
          confirm: "Confirm command",
          sending: "Sending",
          stopAndHover: "Stop and hover",
          trajectoryYaw: "Trajectory yaw",
          yawMode: "Yaw mode",
          worldVelocityMode: "Vertical control",
          worldVelocityOptions: { verticalVelocity: "Vertical velocity", heightLock: "Height lock" },
          yawOptions: { tangent: "Follow circle tangent", fixed: "Fixed", keep: "Keep", angle: "Angle", rate: "Rate" },
          fields: {
            x: "X", y: "Y", z: "Z", targetYaw: "Target yaw", forward: "Forward", lateral: "Lateral", fixedHeight: "Fixed height",
            radius: "Radius", height: "Height", duration: "Duration", xVelocity: "X velocity", yVelocity: "Y velocity",
            zVelocity: "Z velocity", forwardVelocity: "Forward velocity", lateralVelocity: "Lateral velocity", yaw: "Yaw angle", yawRate: "Yaw rate",
          },
          modes: {
            worldPosition: { label: "Nav. pos.", action: "Send target position" },
            bodyPosition: { label: "Body pos.", action: "Send body target" },
            worldVelocity: { label: "Nav. vel.", action: "Start navigation-frame velocity" },
            bodyVelocity: { label: "Body vel.", action: "Start body velocity" },
            trajectory: { label: "Trajectory", action: "Start trajectory" },
          },
          feedbackPhases: {
            sending: "Sending", cancelling: "Cancelling", accepted: "Accepted", running: "Running", succeeded: "Succeeded",
            cancelled: "Cancelled", expired: "Expired", failed: "Failed",
          },
          feedbackDetails: {
            evidenceUnavailable: "Complete onboard fault snapshot unavailable; original detail preserved.",
            notProvided: "Bridge did not provide action details.",
            simulationOnly: "Bridge supports simulated actions only; no command was sent to a physical controller.",
            frameMismatch: "Frame mismatch: sent in {{received}}; Bridge control frame is {{expected}}.",
            commandSent: "Command sent; waiting for the Bridge action update.",
            cancelling: "Cancellation requested; waiting for Bridge confirmation of a safe stop.",
            cancellationPending: "The previous action is still awaiting Bridge cancellation confirmation.",
            renewalEnded: "The station ended this control; start it again.",
          },
          lockReasons: {
            emergencyStop: "Emergency stop is active. Restart the system to restore control.",
            selectDevice: "Select and connect a device first.",
            sessionNotReady: "The TessNet session is not ready.",
            controlStateUnavailable: "The UAV controller state is temporarily unavailable.",
            bridgeUnresponsive: "The Bridge is not responding; control is unavailable.",
            bridgeDisconnected: "The Bridge is disconnected.",
            vehicleNotAttached: "The vehicle instance is not attached.",
            waitingFrame: "Waiting for LocalizationState to provide the control frame.",
            staleOdom: "Localization or scene transform is unavailable; movement is blocked. Stop remains available.",
            frameNotReady: "The control frame is not ready.",
            bridgeUnsupported: "This Bridge version does not declare the required confirmed action-terminal capability.",
            contractMismatch: "The control contract version does not match.",
          },
        },
        waypointMission: {
          heading: "Waypoint route",
          executeRoute: "Execute route",
          confirmExecute: "Confirm execution",
          stopAndHover: "Stop and hover",
          fields: { x: "X", y: "Y", z: "Z", yaw: "Yaw", hold: "Hold" },
          completion: { label: "After task", hover: "Hover", returnHomeAndLand: "Return to task start and land", landNow: "Land in place" },
          routeSummary: "Route · {{count}} waypoints",
          status: {
            unavailable: "Status temporarily unconfirmed", taskName: "Task", mainState: "Main state", taskState: "Task state",
            progress: "Progress", distance: "Distance to goal", holdRemaining: "Hold remaining", failure: "Failure",
            main: { 0: "Not ready", 1: "Standby", 2: "Task active", 3: "Safety escape" },
            task: { 0: "Idle", 1: "Takeoff", 2: "Waiting trajectory", 3: "Executing trajectory", 4: "Holding waypoint", 5: "Waypoint complete", 6: "Landing", 7: "Failed" },
          },
        },
        ugv: {
          manual: {
            heading: "Manual drive", forward: "Forward", backward: "Backward", turnLeft: "Turn left", turnRight: "Turn right",
            strafeLeft: "Strafe left", strafeRight: "Strafe right", hold: "Park", state: "Current action", idle: "Idle",
            switching: "Switching to {{direction}}",
            switchsession: "The control session changed. Check the connection and retry the direction.",
            switchtimeout: "Timed out waiting for the previous direction to end. Check the vehicle before retrying.",
          },
          lockReasons: {
            authority: "This session does not hold Mobility Authority.",
            frame: "The control frame is not ready.",
            odom: "Control odometry is unavailable or stale.",
            controlState: "UGV control state is unavailable or stale.",
            capabilities: {
              velocityLease: "The Bridge does not advertise velocity lease control.",
              hold: "The Bridge does not advertise stop-and-hold control.",
              controlState: "The Bridge does not advertise UGV control state.",
              movePoint: "The Bridge does not advertise point movement.",
            },
          },
          notifications: { velocity: "UGV velocity control", movePoint: "UGV move point" },
          movePoint: {
            heading: "Target control", frame: "Frame", frameLocal: "Local", frameBody: "Body", x: "X (m)", y: "Y (m)", yaw: "Yaw mode", yawKeep: "Keep", yawSet: "Set",
            yawValue: "Yaw (rad)", submit: "Execute", cancel: "Cancel", status: "Status", failed: "Move point failed",
            localNeedsFrame: "Local move requires a valid control frame.",
            phases: {
              idle: "Idle", submitting: "Submitting", accepted: "Accepted", running: "Running", succeeded: "Succeeded",
              failed: "Failed", cancelled: "Cancelled", expired: "Expired", cancelling: "Cancelling",
            },
          },
        },
        feature: {
          heading: "Module management",
          classification: "Module classification",
          refresh: "Refresh",
          empty: "No feature list has been received.",
          unavailable: "Connect a device to read onboard features.",
          start: "Start",
          stop: "Stop",
          confirmStop: "Confirm stop",
          running: "Running",
          loading: "Loading",
          ungrouped: "Other",
          raw: "View raw FeatureInfo",
          commandUnavailable: "Not provided",
          bridgeStopWarning: "Stopping this communication module disconnects the current device session. Select stop again to confirm.",
          healthMessage: "Health: {{message}}",
          modes: { role: "Quick", domain: "Category" },
          fields: { category: "Category", startPreviewCommand: "Start command" },
          roles: { core: "Core", basic: "Basic", example: "Example" },
          states: {
            running: "Running", stopped: "Stopped", runningUnhealthy: "Running unhealthy", unavailable: "Unavailable",
            runningUnscoped: "Host running (not this vehicle)",
          },
          coverage: {
            host: "Onboard system feature, not a per-vehicle process.",
            covers: "This vehicle has planner evidence.",
            misses: "The host feature is running, but it does not cover this vehicle.",
          },
        },
      },
    },
  },
};

type Texts = typeof enUS;

const zhCN: Texts = {
  alerts: { logs: { emergencySent: "急停指令已发送" } },
  widgets: {
    emergency: {
      primaryAction: "急停",
      modal: {
        label: "不可逆操作", title: "确认急停", target: "目标",
        consequence: "急停会立即终止该载具的控制输出，本次运行中无法恢复。",
        restartRequired: "如需再次控制该载具，请在目标计算机上重启整个 Vantor 系统。",
        cancel: "取消", confirm: "确认急停",
      },
    },
  },
  shell: {
    viewport: {
      toolbar: { navGoal: "2D 导航目标" },
      notifications: { readinessTitle: "控制就绪受限", sceneReadinessTitle: "场景目标不可用", localReadySceneBlocked: "本地控制可用；场景未对齐，场景目标不可用" },
      navGoal: {
        noVehicle: "请先选择载具", unsupportedVehicle: "该载具类型不支持 2D 导航目标", connectionUnavailable: "Bridge 连接尚未就绪",
        notAttached: "载具尚未附着", unsupported: "Bridge 不支持 2D 目标协议", odomUnavailable: "控制里程计不可用",
        frameUnavailable: "控制坐标系不可用", consumerUnavailable: "没有规划器在监听 2D 目标", frameTransformUnavailable: "目标坐标无法变换",
        delivered: "目标已送达 ROS 规划器", confirmTitle: "确认导航目标", confirm: "发布目标", cancel: "取消",
        confirmCopyUav: "该目标将交给当前规划器，不会自动起飞。", confirmCopyUgv: "该目标将替换 UGV 当前进行中的移动目标。", sendFailed: "导航目标失败",
      },
    },
    objectPanel: {
      actions: { takeoff: "起飞", land: "降落", holdPosition: "悬停" },
      commandStatus: {
        timeoutMessage: "{{seconds}} 秒内未收到 ACK。请检查链路或重试。",
        states: { sending: "发送中", ack: "已收到 ACK", executed: "已执行", rejected: "已拒绝", "timed-out": "已超时" },
      },
      commandBay: {
        emergencyStopDescription: "急停将永久停止当前系统，恢复控制前需要重启。",
        tabs: { control: "UAV 控制", planning: "UAV 规划", ugvControl: "UGV 控制", ugvPlanning: "UGV 规划", features: "模块管理" },
        unsupportedVehicle: { heading: "不支持的载具类型", detail: "实体类型 {{agentType}} 无法映射为 UAV 或 UGV，控制保持锁定。" },
        contractMismatch: { heading: "控制合同不匹配", detail: "该载具未声明完整的 Vantor UAV 控制合同，控制工作区不可用。" },
        safetyLock: { heading: "飞行控制已锁定", detail: "已触发急停。请重启 UAV 系统并重新建立连接。" },
        lockReasons: { linkLost: "链路丢失", missionActive: "任务进行中", returning: "自主返航中", obstacleWarning: "障碍物告警" },
        actionLogTitles: {
          directControl: "移动任务", hover: "悬停", takeoff: "起飞", land: "降落", navGoal: "导航任务", returnHome: "返航",
          waypointMission: "航点任务", emergencyKill: "急停", failedSuffix: "中止",
        },
        directControl: {
          confirm: "确认指令", sending: "发送中", stopAndHover: "停止并悬停", trajectoryYaw: "轨迹偏航", yawMode: "偏航模式", worldVelocityMode: "垂直控制",
          worldVelocityOptions: { verticalVelocity: "垂直速度", heightLock: "定高" },
          yawOptions: { tangent: "沿圆切线", fixed: "固定", keep: "保持", angle: "角度", rate: "角速度" },
          fields: {
            x: "X", y: "Y", z: "Z", targetYaw: "目标偏航", forward: "前向", lateral: "横向", fixedHeight: "固定高度", radius: "半径", height: "高度",
            duration: "时长", xVelocity: "X 速度", yVelocity: "Y 速度", zVelocity: "Z 速度", forwardVelocity: "前向速度", lateralVelocity: "横向速度",
            yaw: "偏航角", yawRate: "偏航角速度",
          },
          modes: {
            worldPosition: { label: "导航位置", action: "发送目标位置" },
            bodyPosition: { label: "机体位置", action: "发送机体目标" },
            worldVelocity: { label: "导航速度", action: "开始导航系速度" },
            bodyVelocity: { label: "机体速度", action: "开始机体速度" },
            trajectory: { label: "轨迹", action: "开始轨迹" },
          },
          feedbackPhases: { sending: "发送中", cancelling: "取消中", accepted: "已接受", running: "执行中", succeeded: "已成功", cancelled: "已取消", expired: "已过期", failed: "失败" },
          feedbackDetails: {
            evidenceUnavailable: "完整的机载故障快照不可用；已保留原始详情。",
            notProvided: "Bridge 未提供动作详情。",
            simulationOnly: "Bridge 仅支持仿真动作；未向实际控制器发送指令。",
            frameMismatch: "坐标系不匹配：发送于 {{received}}；Bridge 控制坐标系为 {{expected}}。",
            commandSent: "指令已发送，等待 Bridge 动作更新。",
            cancelling: "已请求取消，等待 Bridge 确认安全停止。",
            cancellationPending: "上一个动作仍在等待 Bridge 的取消确认。",
            renewalEnded: "站端已结束此控制，请重新开始。",
          },
          lockReasons: {
            emergencyStop: "急停已激活。请重启系统以恢复控制。", selectDevice: "请先选择并连接设备。", sessionNotReady: "TessNet 会话尚未就绪。",
            controlStateUnavailable: "UAV 控制器状态暂时不可用。", bridgeUnresponsive: "Bridge 无响应，控制不可用。", bridgeDisconnected: "Bridge 已断开。",
            vehicleNotAttached: "载具实例尚未附着。", waitingFrame: "等待 LocalizationState 提供控制坐标系。",
            staleOdom: "定位或场景变换不可用，运动已阻止。停止仍可用。", frameNotReady: "控制坐标系尚未就绪。",
            bridgeUnsupported: "该 Bridge 版本未声明所需的动作终态确认能力。", contractMismatch: "控制合同版本不匹配。",
          },
        },
        waypointMission: {
          heading: "航点路线", executeRoute: "执行路线", confirmExecute: "确认执行", stopAndHover: "停止并悬停",
          fields: { x: "X", y: "Y", z: "Z", yaw: "偏航", hold: "停留" },
          completion: { label: "任务完成后", hover: "悬停", returnHomeAndLand: "返回任务起点并降落", landNow: "原地降落" },
          routeSummary: "航线 · {{count}} 个航点",
          status: {
            unavailable: "状态暂未确认", taskName: "任务", mainState: "主状态", taskState: "任务状态", progress: "进度", distance: "距目标",
            holdRemaining: "剩余停留", failure: "失败原因",
            main: { 0: "未就绪", 1: "待命", 2: "任务执行", 3: "安全逃逸" },
            task: { 0: "空闲", 1: "起飞", 2: "等待轨迹", 3: "轨迹执行", 4: "航点停留", 5: "航点完成", 6: "降落", 7: "失败" },
          },
        },
        ugv: {
          manual: {
            heading: "手动驾驶", forward: "前进", backward: "后退", turnLeft: "左转", turnRight: "右转", strafeLeft: "左平移", strafeRight: "右平移",
            hold: "停车", state: "当前动作", idle: "空闲", switching: "正在切换到{{direction}}",
            switchsession: "控制会话已变化。请检查连接后重试方向。", switchtimeout: "等待上一个方向结束超时。请检查载具后再重试。",
          },
          lockReasons: {
            authority: "本会话未持有移动控制权。", frame: "控制坐标系尚未就绪。", odom: "控制里程计不可用或已过期。", controlState: "UGV 控制状态不可用或已过期。",
            capabilities: { velocityLease: "Bridge 未声明速度租约控制。", hold: "Bridge 未声明停车保持控制。", controlState: "Bridge 未声明 UGV 控制状态。", movePoint: "Bridge 未声明点位移动。" },
          },
          notifications: { velocity: "UGV 速度控制", movePoint: "UGV 点位移动" },
          movePoint: {
            heading: "目标控制", frame: "坐标系", frameLocal: "局部", frameBody: "机体", x: "X (m)", y: "Y (m)", yaw: "偏航模式", yawKeep: "保持", yawSet: "设定", yawValue: "偏航 (rad)",
            submit: "执行", cancel: "取消", status: "状态", failed: "点位移动失败", localNeedsFrame: "本地移动需要有效的控制坐标系。",
            phases: { idle: "空闲", submitting: "提交中", accepted: "已接受", running: "执行中", succeeded: "已成功", failed: "失败", cancelled: "已取消", expired: "已过期", cancelling: "取消中" },
          },
        },
        feature: {
          heading: "模块管理", classification: "模块分类", refresh: "刷新", empty: "尚未收到功能列表。", unavailable: "连接设备以读取机载功能。",
          start: "启动", stop: "停止", confirmStop: "确认停止", running: "运行中", loading: "加载中", ungrouped: "其他", raw: "查看原始 FeatureInfo",
          commandUnavailable: "未提供", bridgeStopWarning: "停止该通信模块会断开当前设备会话。再次选择停止以确认。", healthMessage: "健康：{{message}}",
          modes: { role: "快捷", domain: "类别" },
          fields: { category: "类别", startPreviewCommand: "启动命令" },
          roles: { core: "核心", basic: "基础", example: "示例" },
          states: { running: "运行中", stopped: "已停止", runningUnhealthy: "运行异常", unavailable: "不可用", runningUnscoped: "主机运行中（非本载具）" },
          coverage: { host: "机载系统功能，非单载具进程。", covers: "该载具有规划器证据。", misses: "主机功能正在运行，但未覆盖该载具。" },
        },
      },
    },
  },
};

const ukUA: Texts = {
  alerts: { logs: { emergencySent: "Аварійну зупинку надіслано" } },
  widgets: {
    emergency: {
      primaryAction: "Аварійна зупинка",
      modal: {
        label: "Незворотна дія", title: "Підтвердити аварійну зупинку", target: "Ціль",
        consequence: "Аварійна зупинка негайно припиняє керувальний вихід для цього апарата. У поточному запуску її не скасувати.",
        restartRequired: "Щоб знову керувати апаратом, перезапустіть усю систему Vantor на цільовому комп'ютері.",
        cancel: "Скасувати", confirm: "Підтвердити аварійну зупинку",
      },
    },
  },
  shell: {
    viewport: {
      toolbar: { navGoal: "2D навігаційна ціль" },
      notifications: {
        readinessTitle: "Готовність керування обмежена",
        sceneReadinessTitle: "Цілі сцени недоступні",
        localReadySceneBlocked: "Локальне керування доступне; сцену не вирівняно, цілі сцени недоступні",
      },
      navGoal: {
        noVehicle: "Спочатку виберіть апарат", unsupportedVehicle: "Цей тип апарата не підтримує 2D навігаційні цілі",
        connectionUnavailable: "З'єднання Bridge не готове", notAttached: "Апарат не приєднано", unsupported: "Bridge не підтримує протокол 2D цілей",
        odomUnavailable: "Одометрія контролера недоступна", frameUnavailable: "Система координат контролера недоступна",
        consumerUnavailable: "Жоден планувальник не слухає 2D цілі", frameTransformUnavailable: "Координати цілі неможливо перетворити",
        delivered: "Ціль доставлено планувальнику ROS", confirmTitle: "Підтвердити навігаційну ціль", confirm: "Опублікувати ціль", cancel: "Скасувати",
        confirmCopyUav: "Ціль буде передано активному планувальнику; автоматичного зльоту не буде.",
        confirmCopyUgv: "Ця ціль замінить поточну ціль руху UGV.", sendFailed: "Навігаційна ціль не вдалася",
      },
    },
    objectPanel: {
      actions: { takeoff: "Зліт", land: "Посадка", holdPosition: "Утримання" },
      commandStatus: {
        timeoutMessage: "Немає ACK протягом {{seconds}} с. Перевірте зв'язок або повторіть.",
        states: { sending: "Надсилання", ack: "ACK отримано", executed: "Виконано", rejected: "Відхилено", "timed-out": "Час вичерпано" },
      },
      commandBay: {
        emergencyStopDescription: "Аварійна зупинка остаточно зупиняє поточну систему. Для відновлення керування потрібен перезапуск.",
        tabs: { control: "Керування UAV", planning: "Планування UAV", ugvControl: "Керування UGV", ugvPlanning: "Планування UGV", features: "Керування модулями" },
        unsupportedVehicle: { heading: "Непідтримуваний тип апарата", detail: "Тип сутності {{agentType}} не відповідає UAV чи UGV. Керування заблоковано." },
        contractMismatch: { heading: "Невідповідність контракту керування", detail: "Апарат не оголошує повний контракт керування Vantor UAV, тож робочий простір керування недоступний." },
        safetyLock: { heading: "Керування польотом заблоковано", detail: "Спрацювала аварійна зупинка. Перезапустіть систему UAV і встановіть нове з'єднання." },
        lockReasons: { linkLost: "Зв'язок втрачено", missionActive: "Місія триває", returning: "Автономне повернення", obstacleWarning: "Попередження про перешкоду" },
        actionLogTitles: {
          directControl: "Завдання руху", hover: "Зависання", takeoff: "Зліт", land: "Посадка", navGoal: "Навігаційне завдання", returnHome: "Повернення додому",
          waypointMission: "Місія за точками", emergencyKill: "Аварійна зупинка", failedSuffix: " перервано",
        },
        directControl: {
          confirm: "Підтвердити команду", sending: "Надсилання", stopAndHover: "Зупинитися й зависнути", trajectoryYaw: "Курс траєкторії", yawMode: "Режим курсу",
          worldVelocityMode: "Вертикальне керування",
          worldVelocityOptions: { verticalVelocity: "Вертикальна швидкість", heightLock: "Утримання висоти" },
          yawOptions: { tangent: "За дотичною", fixed: "Фіксований", keep: "Зберегти", angle: "Кут", rate: "Швидкість" },
          fields: {
            x: "X", y: "Y", z: "Z", targetYaw: "Цільовий курс", forward: "Вперед", lateral: "Вбік", fixedHeight: "Фіксована висота", radius: "Радіус",
            height: "Висота", duration: "Тривалість", xVelocity: "Швидкість X", yVelocity: "Швидкість Y", zVelocity: "Швидкість Z",
            forwardVelocity: "Швидкість вперед", lateralVelocity: "Швидкість вбік", yaw: "Кут курсу", yawRate: "Швидкість курсу",
          },
          modes: {
            worldPosition: { label: "Нав. поз.", action: "Надіслати цільову позицію" },
            bodyPosition: { label: "Поз. корпусу", action: "Надіслати ціль корпусу" },
            worldVelocity: { label: "Нав. шв.", action: "Почати рух у навігаційній системі" },
            bodyVelocity: { label: "Шв. корпусу", action: "Почати рух корпусу" },
            trajectory: { label: "Траєкторія", action: "Почати траєкторію" },
          },
          feedbackPhases: {
            sending: "Надсилання", cancelling: "Скасування", accepted: "Прийнято", running: "Виконується", succeeded: "Успішно", cancelled: "Скасовано",
            expired: "Прострочено", failed: "Помилка",
          },
          feedbackDetails: {
            evidenceUnavailable: "Повний бортовий знімок несправності недоступний; початкові деталі збережено.",
            notProvided: "Bridge не надав деталей дії.",
            simulationOnly: "Bridge підтримує лише симульовані дії; команду не надіслано фізичному контролеру.",
            frameMismatch: "Невідповідність систем координат: надіслано в {{received}}; система керування Bridge — {{expected}}.",
            commandSent: "Команду надіслано; очікування оновлення дії від Bridge.",
            cancelling: "Запитано скасування; очікування підтвердження безпечної зупинки від Bridge.",
            cancellationPending: "Попередня дія ще очікує підтвердження скасування від Bridge.",
            renewalEnded: "Станція завершила це керування; почніть його знову.",
          },
          lockReasons: {
            emergencyStop: "Аварійна зупинка активна. Перезапустіть систему, щоб відновити керування.", selectDevice: "Спочатку виберіть і підключіть пристрій.",
            sessionNotReady: "Сеанс TessNet не готовий.", controlStateUnavailable: "Стан контролера UAV тимчасово недоступний.",
            bridgeUnresponsive: "Bridge не відповідає; керування недоступне.", bridgeDisconnected: "Bridge від'єднано.",
            vehicleNotAttached: "Екземпляр апарата не приєднано.", waitingFrame: "Очікування, поки LocalizationState надасть систему координат керування.",
            staleOdom: "Локалізація або перетворення сцени недоступні; рух заблоковано. Зупинка доступна.", frameNotReady: "Система координат керування не готова.",
            bridgeUnsupported: "Ця версія Bridge не оголошує потрібного підтвердження завершення дій.", contractMismatch: "Версія контракту керування не збігається.",
          },
        },
        waypointMission: {
          heading: "Маршрут", executeRoute: "Виконати маршрут", confirmExecute: "Підтвердити виконання", stopAndHover: "Зупинитися й зависнути",
          fields: { x: "X", y: "Y", z: "Z", yaw: "Курс", hold: "Утримання" },
          completion: { label: "Після завдання", hover: "Зависнути", returnHomeAndLand: "Повернутися до початку завдання й сісти", landNow: "Сісти на місці" },
          routeSummary: "Маршрут · точок: {{count}}",
          status: {
            unavailable: "Стан тимчасово не підтверджено", taskName: "Завдання", mainState: "Основний стан", taskState: "Стан завдання", progress: "Поступ",
            distance: "До цілі", holdRemaining: "Залишок утримання", failure: "Збій",
            main: { 0: "Не готовий", 1: "Очікування", 2: "Завдання активне", 3: "Аварійний відхід" },
            task: { 0: "Бездіяльний", 1: "Зліт", 2: "Очікування траєкторії", 3: "Виконання траєкторії", 4: "Утримання точки", 5: "Точку завершено", 6: "Посадка", 7: "Збій" },
          },
        },
        ugv: {
          manual: {
            heading: "Ручне керування", forward: "Вперед", backward: "Назад", turnLeft: "Ліворуч", turnRight: "Праворуч", strafeLeft: "Зсув ліворуч",
            strafeRight: "Зсув праворуч", hold: "Стоп", state: "Поточна дія", idle: "Бездіяльний", switching: "Перемикання на: {{direction}}",
            switchsession: "Сеанс керування змінився. Перевірте з'єднання та повторіть напрям.",
            switchtimeout: "Час очікування завершення попереднього напряму вичерпано. Перевірте апарат перед повтором.",
          },
          lockReasons: {
            authority: "Цей сеанс не має повноважень на рух.", frame: "Система координат керування не готова.",
            odom: "Одометрія керування недоступна або застаріла.", controlState: "Стан керування UGV недоступний або застарів.",
            capabilities: {
              velocityLease: "Bridge не оголошує керування орендою швидкості.", hold: "Bridge не оголошує зупинку з утриманням.",
              controlState: "Bridge не оголошує стан керування UGV.", movePoint: "Bridge не оголошує рух до точки.",
            },
          },
          notifications: { velocity: "Керування швидкістю UGV", movePoint: "Рух UGV до точки" },
          movePoint: {
            heading: "Керування ціллю", frame: "Система", frameLocal: "Локальна", frameBody: "Зв'язана", x: "X (м)", y: "Y (м)", yaw: "Режим курсу", yawKeep: "Зберегти", yawSet: "Задати",
            yawValue: "Курс (рад)", submit: "Виконати", cancel: "Скасувати", status: "Стан", failed: "Рух до точки не вдався",
            localNeedsFrame: "Локальний рух потребує дійсної системи координат керування.",
            phases: {
              idle: "Бездіяльний", submitting: "Надсилання", accepted: "Прийнято", running: "Виконується", succeeded: "Успішно", failed: "Помилка",
              cancelled: "Скасовано", expired: "Прострочено", cancelling: "Скасування",
            },
          },
        },
        feature: {
          heading: "Керування модулями", classification: "Класифікація модулів", refresh: "Оновити", empty: "Список функцій ще не отримано.",
          unavailable: "Підключіть пристрій, щоб прочитати бортові функції.", start: "Запустити", stop: "Зупинити", confirmStop: "Підтвердити зупинку",
          running: "Працює", loading: "Завантаження", ungrouped: "Інше", raw: "Переглянути сирий FeatureInfo", commandUnavailable: "Не надано",
          bridgeStopWarning: "Зупинка цього модуля зв'язку роз'єднає поточний сеанс пристрою. Виберіть зупинку ще раз для підтвердження.",
          healthMessage: "Стан: {{message}}",
          modes: { role: "Швидко", domain: "Категорія" },
          fields: { category: "Категорія", startPreviewCommand: "Команда запуску" },
          roles: { core: "Ядро", basic: "Базові", example: "Приклади" },
          states: { running: "Працює", stopped: "Зупинено", runningUnhealthy: "Працює з помилками", unavailable: "Недоступно", runningUnscoped: "Працює на хості (не для цього апарата)" },
          coverage: { host: "Бортова системна функція, не процес окремого апарата.", covers: "Цей апарат має ознаки планувальника.", misses: "Функція хоста працює, але не охоплює цей апарат." },
        },
      },
    },
  },
};

export default { "zh-CN": zhCN, "en-US": enUS, "uk-UA": ukUA };
