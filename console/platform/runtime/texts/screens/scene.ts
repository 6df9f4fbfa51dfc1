// The 3-D scene: loading and recovery, the data state, toolbar, settings panel and view cube.
export default {
  "zh-CN": {
    shell: {
      viewport: {
        viewPanelHeading: "相机视图",
        layersPanelHeading: "场景图层",
        sceneLoad: { loading: "正在加载三维场景…", failed: "三维场景加载失败", recovering: "正在恢复场景图层" },
        sceneData: {
          waitingConnection: "等待连接",
          waitingPose: "等待位置",
          stalePose: "位置暂时过期",
          interrupted: "链路中断；正在恢复，保留最后位置",
          disconnected: "链路已断开；实时车辆已移除",
          ready: "数据就绪",
        },
        toolbar: { reset: "重置视角", showTrail: "显示飞行轨迹", hideTrail: "隐藏飞行轨迹", follow: "跟随当前", stopFollow: "停止跟随", top: "俯视", front: "正视", orthographic: "正交", settings: "场景设置" },
        layers: { referenceBase: "参考底面", vehicleFleet: "车辆", visualMarkers: "实时标记", visualPointCloud: "实时点云", pathTarget: "地面投影", flightTrail: "飞行轨迹", gaussianSplat: "高斯泼溅" },
        guide: { heading: "三维视图指南" },
        viewCube: { locked: "当前有工具占用相机，视角立方体为只读" },
      },
    },
  },
  "en-US": {
    shell: {
      viewport: {
        viewPanelHeading: "Camera View",
        layersPanelHeading: "Scene Layers",
        sceneLoad: { loading: "Loading 3D scene...", failed: "The 3D scene failed to load", recovering: "Recovering scene layers" },
        sceneData: {
          waitingConnection: "Waiting for a connection",
          waitingPose: "Waiting for position",
          stalePose: "Position temporarily stale",
          interrupted: "Link interrupted; retaining last position while recovering",
          disconnected: "Link disconnected; live vehicle removed",
          ready: "Data ready",
        },
        toolbar: { reset: "Reset View", showTrail: "Show Flight Trail", hideTrail: "Hide Flight Trail", follow: "Follow Active", stopFollow: "Stop Following", top: "Top", front: "Front", orthographic: "Orthographic", settings: "Scene Settings" },
        layers: { referenceBase: "Reference Base", vehicleFleet: "Vehicles", visualMarkers: "Live Markers", visualPointCloud: "Live Point Cloud", pathTarget: "Ground Projection", flightTrail: "Flight trail", gaussianSplat: "Gaussian splat" },
        guide: { heading: "3D View Guide" },
        viewCube: { locked: "A tool currently owns the camera, so the view cube is read-only" },
      },
    },
  },
  "uk-UA": {
    shell: {
      viewport: {
        viewPanelHeading: "Вид камери",
        layersPanelHeading: "Шари сцени",
        sceneLoad: { loading: "Завантаження 3D-сцени...", failed: "Не вдалося завантажити 3D-сцену", recovering: "Відновлення шарів сцени" },
        sceneData: {
          waitingConnection: "Очікування з'єднання",
          waitingPose: "Очікування положення",
          stalePose: "Положення тимчасово застаріле",
          interrupted: "Зв'язок перервано; останнє положення збережено на час відновлення",
          disconnected: "Зв'язок розірвано; живий апарат прибрано",
          ready: "Дані готові",
        },
        toolbar: { reset: "Скинути вид", showTrail: "Показати траєкторію", hideTrail: "Сховати траєкторію", follow: "Стежити за активним", stopFollow: "Припинити стеження", top: "Зверху", front: "Спереду", orthographic: "Ортографічна", settings: "Налаштування сцени" },
        layers: { referenceBase: "Опорна основа", vehicleFleet: "Апарати", visualMarkers: "Живі маркери", visualPointCloud: "Жива хмара точок", pathTarget: "Проєкція на землю", flightTrail: "Траєкторія польоту", gaussianSplat: "Гаусові сплати" },
        guide: { heading: "Довідка 3D-виду" },
        viewCube: { locked: "Камерою зараз керує інструмент, тому куб виду лише для читання" },
      },
    },
  },
};
