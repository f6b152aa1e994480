#include "config/ConfigHelpText.h"

std::u16string ConfigHelpText() {
  // The line ends are "\n\r" (line feed first), as the window has always shown them.
  return u"执行目录下增加JSON格式配置文件:QC.cfg\n\r"
         u"OffsetX,OffsetY:屏幕校准 x y轴 在自动计算偏移量后附加的偏移量\n\r"
         u"VID:有效的PID列表(16进制 例如:0x256c)\n\r"
         u"\n\r"
         u"\n\r"
         u"执行目录下增加JSON格式配置文件:cmd.cfg 显示自定义命令信息\n\r";
}
