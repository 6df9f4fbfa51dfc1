// Opening a point-cloud file picked on this computer.
export default {
  "zh-CN": { shell: { viewport: { pointCloud: { openLocal: "打开本地文件" } } } },
  "en-US": { shell: { viewport: { pointCloud: { openLocal: "Open local file" } } } },
  "uk-UA": { shell: { viewport: { pointCloud: { openLocal: "Відкрити локальний файл" } } } },
};
