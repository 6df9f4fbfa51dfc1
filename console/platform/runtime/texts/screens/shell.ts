// The start-up screen's texts, which the entry draws before the text catalogue loads, and the
// line that tells a refused LAN browser to open the address with its token.
export default {
  "zh-CN": {
    shell: {
      startup: {
        eyebrow: "Vantor GCS",
        title: "正在启动地面站",
        progress: "启动进度",
        failedEyebrow: "启动中断",
        failedTitle: "地面站启动失败",
        failedCopy: "必要资源未能完整加载",
        retry: "重新加载",
        accessRefused: "网关拒绝了此浏览器：请打开带访问令牌的局域网地址（#gatewayToken=…）。",
        phases: { runtime: "运行环境", bridge: "原生通信", settings: "本机配置", interface: "控制界面" },
      },
    },
  },
  "en-US": {
    shell: {
      startup: {
        eyebrow: "Vantor GCS",
        title: "Starting ground station",
        progress: "Start-up progress",
        failedEyebrow: "Start-up stopped",
        failedTitle: "Ground station failed to start",
        failedCopy: "Required resources did not load completely",
        retry: "Reload",
        accessRefused: "The gateway refused this browser: open the LAN address with its access token (#gatewayToken=…).",
        phases: { runtime: "Runtime", bridge: "Native link", settings: "Local settings", interface: "Operator UI" },
      },
    },
  },
  "uk-UA": {
    shell: {
      startup: {
        eyebrow: "Vantor GCS",
        title: "Запуск наземної станції",
        progress: "Хід запуску",
        failedEyebrow: "Запуск зупинено",
        failedTitle: "Не вдалося запустити наземну станцію",
        failedCopy: "Потрібні ресурси завантажено не повністю",
        retry: "Перезавантажити",
        accessRefused: "Шлюз відхилив цей браузер: відкрийте адресу в локальній мережі з токеном доступу (#gatewayToken=…).",
        phases: { runtime: "Середовище", bridge: "Нативний зв'язок", settings: "Локальні налаштування", interface: "Інтерфейс оператора" },
      },
    },
  },
};
