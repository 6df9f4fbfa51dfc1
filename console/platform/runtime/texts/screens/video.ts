// Texts of the Media workspace and its live tiles (shell.videoWorkspace.*), in the three
// languages; they replace the base texts of the same keys.

const tile = {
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

const media = {
  "zh-CN": {
    "shell": {
      "videoWorkspace": {
        "title": "媒体 (H.264)",
        "noVehicle": "未选择车辆",
        "noCamera": "未选择相机",
        "cameras": "相机",
        "monitorTitle": "实时监视",
        "layoutLabel": "布局",
        "working": "处理中",
        "noFilterResults": "没有符合当前筛选条件的相机。",
        "refreshCameras": "刷新",
        "attachFirst": "请先接管实体以读取相机。",
        "loadingCameras": "正在加载相机",
        "layouts": {
          "single": "1",
          "dual": "2",
          "quad": "4"
        },
        "pagination": {
          "status": "{{current}} / {{total}}"
        },
        "providerUnavailable": {
          "title": "所选车辆的相机服务不可用",
          "subtitle": "实时画面、拍照、录像和媒体库均不可用。请启动车辆相机服务后刷新。"
        },
        "cameraInfo": {
          "title": "相机信息",
          "name": "名称",
          "uid": "相机 UID",
          "id": "相机 ID",
          "resolution": "分辨率",
          "frameRate": "帧率",
          "encoding": "编码",
          "imageTopic": "图像话题",
          "cameraInfoTopic": "相机参数话题",
          "liveView": "实时流",
          "error": "错误",
          "liveState": {
            "active": "活动",
            "available": "可用",
            "unavailable": "不可用"
          }
        },
        "actions": {
          "photo": "拍照",
          "startRecording": "开始录像",
          "stopRecording": "停止录像",
          "openLive": "打开预览",
          "preview": "预览",
          "download": "下载",
          "close": "关闭",
          "cancel": "取消传输"
        },
        "live": {
          "sourceUnavailable": "设备未提供可播放的实时源",
          "emptyTitle": "没有打开的实时画面",
          "empty": "选择一台在线相机并打开其画面",
          "emptySlot": "从目录中打开另一台相机"
        },
        "gimbal": {
          "ready": "云台就绪",
          "operationFailed": "云台指令失败",
          "center": "云台回中",
          "lockReasons": {
            "unsupported": "该车辆不支持云台控制。",
            "connection": "车辆连接未激活。",
            "attach": "车辆未接管。"
          }
        },
        "library": {
          "title": "媒体库",
          "unsupportedTitle": "设备媒体库不可用",
          "unsupportedHelp": "请确认设备媒体服务正在运行。",
          "search": "搜索文件名或相机",
          "allCameras": "全部相机",
          "grid": "网格",
          "list": "列表",
          "transfer": "下载并校验",
          "loading": "正在加载媒体目录",
          "empty": "没有符合当前筛选条件的媒体。",
          "loadMore": "加载更多",
          "loadFailed": "媒体目录加载失败",
          "thumbnailFailed": "缩略图无法加载",
          "sortLabel": "排序",
          "kind": {
            "all": "全部类型",
            "photo": "照片",
            "video": "视频"
          },
          "sort": {
            "newest": "最新优先",
            "oldest": "最早优先"
          }
        },
        "viewer": {
          "title": "媒体查看器",
          "preparing": "正在下载并校验原始文件",
          "failed": "预览失败",
          "photoLoadFailed": "照片预览无法加载",
          "videoLoadFailed": "视频文件无法读取",
          "videoDecodeFailed": "视频格式无法解码",
          "camera": "相机",
          "capturedAt": "拍摄时间",
          "dimensions": "尺寸",
          "size": "文件大小",
          "duration": "时长"
        },
        "notice": {
          "operationFailed": "媒体操作失败",
          "complete": "媒体操作完成",
          "photoComplete": "已拍照并刷新设备目录。",
          "recordingComplete": "已停止录像并刷新设备目录。",
          "recordingStarted": "已开始录像。",
          "vehicleRefused": "车辆拒绝：{{message}}",
          "saved": "已保存 {{fileName}}"
        }
      }
    }
  },
  "en-US": {
    "shell": {
      "videoWorkspace": {
        "title": "Media (H.264)",
        "noVehicle": "No vehicle selected",
        "noCamera": "No camera selected",
        "cameras": "Cameras",
        "monitorTitle": "Live monitor",
        "layoutLabel": "Layout",
        "working": "Working",
        "noFilterResults": "No cameras match the current filters.",
        "refreshCameras": "Refresh",
        "attachFirst": "Attach an entity to read cameras.",
        "loadingCameras": "Loading cameras",
        "layouts": {
          "single": "1",
          "dual": "2",
          "quad": "4"
        },
        "pagination": {
          "status": "{{current}} / {{total}}"
        },
        "providerUnavailable": {
          "title": "Camera service is unavailable for the selected vehicle",
          "subtitle": "Live view, capture, recording, and the media library are unavailable. Start the vehicle camera service, then refresh."
        },
        "cameraInfo": {
          "title": "Camera Info",
          "name": "Name",
          "uid": "Camera UID",
          "id": "Camera ID",
          "resolution": "Resolution",
          "frameRate": "Frame rate",
          "encoding": "Encoding",
          "imageTopic": "Image topic",
          "cameraInfoTopic": "Camera Info topic",
          "liveView": "Live stream",
          "error": "Error",
          "liveState": {
            "active": "Active",
            "available": "Available",
            "unavailable": "Unavailable"
          }
        },
        "actions": {
          "photo": "Take photo",
          "startRecording": "Start recording",
          "stopRecording": "Stop recording",
          "openLive": "Open preview",
          "preview": "Preview",
          "download": "Download",
          "close": "Close",
          "cancel": "Cancel transfer"
        },
        "live": {
          "sourceUnavailable": "The device is not providing a playable live source",
          "emptyTitle": "No live views open",
          "empty": "Select an online camera and open its view",
          "emptySlot": "Open another camera from the catalog"
        },
        "gimbal": {
          "ready": "Gimbal ready",
          "operationFailed": "Gimbal command failed",
          "center": "Center gimbal",
          "lockReasons": {
            "unsupported": "Gimbal control is not supported by this vehicle.",
            "connection": "Vehicle connection is not active.",
            "attach": "Vehicle is not attached."
          }
        },
        "library": {
          "title": "Media library",
          "unsupportedTitle": "Device media library is unavailable",
          "unsupportedHelp": "Confirm that the device media service is running.",
          "search": "Search filename or camera",
          "allCameras": "All cameras",
          "grid": "Grid",
          "list": "List",
          "transfer": "Download and verify",
          "loading": "Loading media catalog",
          "empty": "No media matches the current filters.",
          "loadMore": "Load more",
          "loadFailed": "Media catalog failed",
          "thumbnailFailed": "Thumbnail could not be loaded",
          "sortLabel": "Order",
          "kind": {
            "all": "All types",
            "photo": "Photo",
            "video": "Video"
          },
          "sort": {
            "newest": "Newest first",
            "oldest": "Oldest first"
          }
        },
        "viewer": {
          "title": "Media viewer",
          "preparing": "Downloading and verifying original file",
          "failed": "Preview failed",
          "photoLoadFailed": "Photo preview could not be loaded",
          "videoLoadFailed": "Video file could not be read",
          "videoDecodeFailed": "Video format could not be decoded",
          "camera": "Camera",
          "capturedAt": "Captured",
          "dimensions": "Dimensions",
          "size": "File size",
          "duration": "Duration"
        },
        "notice": {
          "operationFailed": "Media operation failed",
          "complete": "Media operation complete",
          "photoComplete": "Photo captured and device catalog refreshed.",
          "recordingComplete": "Recording stopped and device catalog refreshed.",
          "recordingStarted": "Recording started.",
          "vehicleRefused": "The vehicle refused: {{message}}",
          "saved": "Saved {{fileName}}"
        }
      }
    }
  },
  "uk-UA": {
    "shell": {
      "videoWorkspace": {
        "title": "Медіа (H.264)",
        "noVehicle": "Апарат не вибрано",
        "noCamera": "Камеру не вибрано",
        "cameras": "Камери",
        "monitorTitle": "Живий монітор",
        "layoutLabel": "Розкладка",
        "working": "Виконується",
        "noFilterResults": "Жодна камера не відповідає поточним фільтрам.",
        "refreshCameras": "Оновити",
        "attachFirst": "Під'єднайте сутність, щоб прочитати камери.",
        "loadingCameras": "Завантаження камер",
        "layouts": {
          "single": "1",
          "dual": "2",
          "quad": "4"
        },
        "pagination": {
          "status": "{{current}} / {{total}}"
        },
        "providerUnavailable": {
          "title": "Служба камер недоступна для вибраного апарата",
          "subtitle": "Живе відео, знімки, запис і медіатека недоступні. Запустіть службу камер апарата й оновіть."
        },
        "cameraInfo": {
          "title": "Відомості про камеру",
          "name": "Назва",
          "uid": "UID камери",
          "id": "ID камери",
          "resolution": "Роздільність",
          "frameRate": "Частота кадрів",
          "encoding": "Кодування",
          "imageTopic": "Тема зображення",
          "cameraInfoTopic": "Тема параметрів камери",
          "liveView": "Живий потік",
          "error": "Помилка",
          "liveState": {
            "active": "Активний",
            "available": "Доступний",
            "unavailable": "Недоступний"
          }
        },
        "actions": {
          "photo": "Зробити знімок",
          "startRecording": "Почати запис",
          "stopRecording": "Зупинити запис",
          "openLive": "Відкрити перегляд",
          "preview": "Переглянути",
          "download": "Завантажити",
          "close": "Закрити",
          "cancel": "Скасувати передачу"
        },
        "live": {
          "sourceUnavailable": "Пристрій не надає придатного живого джерела",
          "emptyTitle": "Немає відкритих живих переглядів",
          "empty": "Виберіть камеру в мережі й відкрийте її перегляд",
          "emptySlot": "Відкрийте іншу камеру з каталогу"
        },
        "gimbal": {
          "ready": "Підвіс готовий",
          "operationFailed": "Команда підвісу не вдалася",
          "center": "Центрувати підвіс",
          "lockReasons": {
            "unsupported": "Цей апарат не підтримує керування підвісом.",
            "connection": "З'єднання з апаратом неактивне.",
            "attach": "Апарат не під'єднано."
          }
        },
        "library": {
          "title": "Медіатека",
          "unsupportedTitle": "Медіатека пристрою недоступна",
          "unsupportedHelp": "Переконайтеся, що медіаслужба пристрою працює.",
          "search": "Пошук за назвою файлу або камерою",
          "allCameras": "Усі камери",
          "grid": "Сітка",
          "list": "Список",
          "transfer": "Завантаження й перевірка",
          "loading": "Завантаження медіакаталогу",
          "empty": "Жоден файл не відповідає поточним фільтрам.",
          "loadMore": "Завантажити ще",
          "loadFailed": "Не вдалося прочитати медіакаталог",
          "thumbnailFailed": "Не вдалося завантажити мініатюру",
          "sortLabel": "Порядок",
          "kind": {
            "all": "Усі типи",
            "photo": "Фото",
            "video": "Відео"
          },
          "sort": {
            "newest": "Спершу новіші",
            "oldest": "Спершу старіші"
          }
        },
        "viewer": {
          "title": "Переглядач медіа",
          "preparing": "Завантаження й перевірка оригінального файлу",
          "failed": "Не вдалося переглянути",
          "photoLoadFailed": "Не вдалося завантажити фото",
          "videoLoadFailed": "Не вдалося прочитати відеофайл",
          "videoDecodeFailed": "Формат відео не вдалося декодувати",
          "camera": "Камера",
          "capturedAt": "Знято",
          "dimensions": "Розміри",
          "size": "Розмір файлу",
          "duration": "Тривалість"
        },
        "notice": {
          "operationFailed": "Медіаоперація не вдалася",
          "complete": "Медіаоперацію завершено",
          "photoComplete": "Знімок зроблено, каталог пристрою оновлено.",
          "recordingComplete": "Запис зупинено, каталог пристрою оновлено.",
          "recordingStarted": "Запис розпочато.",
          "vehicleRefused": "Апарат відмовив: {{message}}",
          "saved": "Збережено {{fileName}}"
        }
      }
    }
  }
};

type Tree = { [name: string]: string | Tree };

function merge(a: Tree, b: Tree): Tree {
  const out: Tree = { ...a };
  for (const [name, value] of Object.entries(b)) {
    const before = out[name];
    out[name] = typeof value === "object" && typeof before === "object" ? merge(before, value) : value;
  }
  return out;
}

export default {
  "zh-CN": merge(tile["zh-CN"], media["zh-CN"]),
  "en-US": merge(tile["en-US"], media["en-US"]),
  "uk-UA": merge(tile["uk-UA"], media["uk-UA"]),
};
