// The session stage's texts: the placeholder while the workbench loads.
export default {
  "zh-CN": { shell: { stage: { loadingWorkspace: "正在加载控制工作区" } } },
  "en-US": { shell: { stage: { loadingWorkspace: "Loading control workspace" } } },
  "uk-UA": { shell: { stage: { loadingWorkspace: "Завантаження робочого простору керування" } } },
};
