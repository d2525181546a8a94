# The 12-megapixel pair of the whole-job benchmarks, sourced by them: make_pair writes Photo1.jpg and
# Photo2.jpg into the current folder.
#
# The photograph is a painting from the mate-backgrounds package (installed here when missing),
# enlarged by 1.25 to 7050x3965; image 1 is a 4000x3000 cut of it, image 2 the same scene turned by
# 3 degrees and scaled by 0.95 (ImageMagick's SRT distortion, sampled bilinearly), overlapping image 1
# by a third. Scene pixel centres are (i + 0.5); image 2 shows scene point s at
# q = N + k R(angle) (s - C), image 1 shows it at s - (0, top).
angle=3 k=0.95 cx=4850 cy=1982 nx=2000 ny=1500 top=482
make_pair() {
  local photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
  if [ ! -f "$photo" ]; then
    apt-get install -y --no-install-recommends mate-backgrounds >/dev/null
  fi
  convert "$photo" -resize 7050x3965! scene.miff
  convert scene.miff -crop 4000x3000+0+$top +repage -quality 92 Photo1.jpg
  convert scene.miff -virtual-pixel black -filter point -interpolate bilinear \
    -define distort:viewport=4000x3000+0+0 -distort SRT "$cx,$cy $k $angle $nx,$ny" +repage -quality 92 Photo2.jpg
  rm scene.miff
}
