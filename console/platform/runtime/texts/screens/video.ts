// Texts of the live video tile (shell.videoWorkspace.*), in the three languages.
export default {
  "zh-CN": {
    shell: {
      videoWorkspace: {
        actions: { retry: "重试", closeLive: "关闭预览" },
        live: {
          title: "实时画面",
          state: {
            idle: "空闲",
            starting: "连接中",
            live: "实时",
            delayed: "延迟",
            reconnecting: "重连中",
            stopping: "正在停止",
            failed: "失败",
          },
          error: {
            unavailable: "此画面不可用。",
            idrTimeout: "等待相机关键帧超时。",
            streamAuth: "本地媒体服务认证失败。",
            capabilityUnavailable: "此相机无法提供实时画面。",
            codecUnsupported: "此设备无法播放当前画面。",
            mseWrite: "画面无法显示。",
            streamHttp: "画面无法打开。",
            streamBodyMissing: "画面无法打开。",
            streamContentType: "画面无法显示。",
            streamEnded: "画面意外结束。",
            streamHeaderInvalid: "画面无法显示。",
            streamFrameInvalid: "画面无法显示。",
          },
        },
      },
    },
  },
  "en-US": {
    shell: {
      videoWorkspace: {
        actions: { retry: "Retry", closeLive: "Close preview" },
        live: {
          title: "Live view",
          state: {
            idle: "Idle",
            starting: "Connecting",
            live: "Live",
            delayed: "Delayed",
            reconnecting: "Reconnecting",
            stopping: "Stopping",
            failed: "Failed",
          },
          error: {
            unavailable: "This view is unavailable.",
            idrTimeout: "Timed out waiting for a camera keyframe.",
            streamAuth: "Local media service authentication failed.",
            capabilityUnavailable: "This camera cannot provide a live view.",
            codecUnsupported: "This device cannot play the current view.",
            mseWrite: "The view could not be displayed.",
            streamHttp: "The view could not be opened.",
            streamBodyMissing: "The view could not be opened.",
            streamContentType: "The view could not be displayed.",
            streamEnded: "The view ended unexpectedly.",
            streamHeaderInvalid: "The view could not be displayed.",
            streamFrameInvalid: "The view could not be displayed.",
          },
        },
      },
    },
  },
  "uk-UA": {
    shell: {
      videoWorkspace: {
        actions: { retry: "Повторити", closeLive: "Закрити перегляд" },
        live: {
          title: "Живе відео",
          state: {
            idle: "Очікування",
            starting: "З'єднання",
            live: "Наживо",
            delayed: "Затримка",
            reconnecting: "Перепідключення",
            stopping: "Зупинка",
            failed: "Помилка",
          },
          error: {
            unavailable: "Цей перегляд недоступний.",
            idrTimeout: "Час очікування ключового кадру камери вичерпано.",
            streamAuth: "Не вдалося автентифікуватися в локальній медіаслужбі.",
            capabilityUnavailable: "Ця камера не може надати живе відео.",
            codecUnsupported: "Цей пристрій не може відтворити поточний перегляд.",
            mseWrite: "Не вдалося показати перегляд.",
            streamHttp: "Не вдалося відкрити перегляд.",
            streamBodyMissing: "Не вдалося відкрити перегляд.",
            streamContentType: "Не вдалося показати перегляд.",
            streamEnded: "Перегляд несподівано завершився.",
            streamHeaderInvalid: "Не вдалося показати перегляд.",
            streamFrameInvalid: "Не вдалося показати перегляд.",
          },
        },
      },
    },
  },
};
