/*
 * Turns a numeric result code into Chinese operator text by table look-up, with one fallback text.
 */
#include "tessnet_monitor/runtime/v2_error.hpp"

namespace tessnet_monitor::runtime {

std::string_view v2_error_description(std::uint16_t code) noexcept {
    static constexpr std::string_view kTexts[] = {
        "",
        "请求参数无效",
        "消息编码失败",
        "收到的数据无法解析",
        "收到的数据校验失败",
        "收到的数据头部无效",
        "通信协议版本不兼容",
        "连接或会话协商超时",
        "设备认证失败",
        "设备拒绝了该请求",
        "未找到目标设备或会话",
        "设备当前正被其他控制端占用",
        "设备暂不支持该通信能力",
        "底层传输连接已失效",
    };
    // The table has 14 entries, so 13 is the last index; entry 0 only keeps codes and positions
    // aligned.
    if (code == 0 || code >= std::size(kTexts)) return "TessNet 通信异常";
    return kTexts[code];
}

std::string v2_error(std::uint16_t code) {
    return std::string(v2_error_description(code)) + "（Wire v2 错误码 " + std::to_string(code) + "）";
}

}  // namespace tessnet_monitor::runtime
