#!/usr/bin/env bash
# Draws the windows' pictures (committed as PNG files; run again only to change the artwork).
# Needs ImageMagick and the WenQuanYi Micro Hei font.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

# Backgrounds: a blue title bar over a light body with a thin frame.
background() { # file width height barHeight [barGradient]
  convert -size "$2x$3" gradient:'#f7fbff-#dcebf7' \
    \( -size "$2x$4" gradient:"${5:-#3aa0e8-#1b6fb8}" \) -geometry +0+0 -composite \
    -fill none -stroke '#1b6fb8' -strokewidth 1 -draw "rectangle 0,0 $(($2-1)),$(($3-1))" \
    -strip "PNG32:$1"
}
background background.png 370 270 30
# The popup's title is drawn in dark grey, so its bar is light.
background popup.png 220 120 28 '#eef5fc-#c9def1'

# Buttons: rounded, blue, white text.
button() { # file text
  convert -size 92x33 xc:none -fill '#2b8fdc' -stroke '#1b6fb8' -draw 'roundrectangle 0,0 91,32 5,5' \
    -fill '#5fb3f0' -stroke none -draw 'roundrectangle 2,2 89,15 4,4' \
    -font "$font" -pointsize 15 -fill white -gravity center -annotate +0+1 "$2" -strip "PNG32:$1"
}
button btn_update.png 升级
button btn_back.png 后台下载
button btn_test.png 测试连接
button btn_save.png 设置
button btn_close.png 关闭

# Small close buttons: a white cross on the title bar; darker while pressed.
cross() { # file width height colour
  convert -size "$2x$3" xc:none -stroke "$4" -strokewidth 1.6 \
    -draw "line 1,1 $(($2-2)),$(($3-2))" -draw "line $(($2-2)),1 1,$(($3-2))" -strip "PNG32:$1"
}
cross close_up.png 9 9 white
cross close_down.png 9 9 '#c8d8e8'
cross popup_close_up.png 10 9 '#52596b'
cross popup_close_down.png 10 9 '#1b6fb8'

# Small pictures: a refresh arrow for the check page, a tick for the done page.
convert -size 51x48 xc:none -fill '#2b8fdc' -draw 'circle 25,24 25,2' \
  -fill none -stroke white -strokewidth 4 -draw 'arc 12,11 38,37 -60,210' \
  -fill white -stroke none -draw 'polygon 33,6 42,17 29,19' -strip PNG32:check_small.png
convert -size 48x45 xc:none -fill '#35b35a' -draw 'circle 24,22 24,1' \
  -fill none -stroke white -strokewidth 5 -draw 'polyline 12,23 20,31 36,14' -strip PNG32:done_small.png

# The program's icon (tray).
convert -size 32x32 xc:none -fill '#2b8fdc' -draw 'roundrectangle 0,0 31,31 6,6' \
  -fill white -draw 'polygon 16,5 27,17 20,17 20,27 12,27 12,17 5,17' -strip PNG32:mainicon.png
