# Streams for the recorder's tests, made with Debian's ffmpeg at build time: 30 frames of
# 160x96 video at 25 fps in H.264, H.265 (MPEG-TS, Annex-B, no B-frames) and AV1 (Matroska),
# and one second of 48 kHz stereo sound in Opus, AAC, FLAC and raw 16-bit PCM.
find_program(TESK_FFMPEG ffmpeg REQUIRED)
set(fx ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(video_src -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 30 -pix_fmt yuv420p)
set(audio_src -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=1")
set(ff ${TESK_FFMPEG} -nostdin -v error -y)
add_custom_command(OUTPUT ${fx}/h264.ts
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${video_src} -c:v libx264 -g 10 -bf 0 -f mpegts ${fx}/h264.ts
  VERBATIM)
add_custom_command(OUTPUT ${fx}/h265.ts
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${video_src} -c:v libx265 -x265-params log-level=error:keyint=10:bframes=0 -f mpegts ${fx}/h265.ts
  VERBATIM)
add_custom_command(OUTPUT ${fx}/h265_main10.ts
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 3 -pix_fmt yuv420p10le
          -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=10:bframes=0 -f mpegts ${fx}/h265_main10.ts
  VERBATIM)
add_custom_command(OUTPUT ${fx}/av1.mkv
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${video_src} -c:v libaom-av1 -cpu-used 8 -usage realtime -g 10 ${fx}/av1.mkv
  VERBATIM)
add_custom_command(OUTPUT ${fx}/opus.ogg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${audio_src} -c:a libopus -b:a 96k ${fx}/opus.ogg
  VERBATIM)
add_custom_command(OUTPUT ${fx}/aac.m4a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${audio_src} -c:a aac ${fx}/aac.m4a
  VERBATIM)
add_custom_command(OUTPUT ${fx}/flac.flac
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${audio_src} -c:a flac ${fx}/flac.flac
  VERBATIM)
add_custom_command(OUTPUT ${fx}/pcm.raw
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fx}
  COMMAND ${ff} ${audio_src} -f s16le -c:a pcm_s16le ${fx}/pcm.raw
  VERBATIM)
add_custom_target(tesk_recorder_fixtures DEPENDS
  ${fx}/h264.ts ${fx}/h265.ts ${fx}/h265_main10.ts ${fx}/av1.mkv ${fx}/opus.ogg ${fx}/aac.m4a ${fx}/flac.flac ${fx}/pcm.raw)
set(TESK_RECORDER_FIXTURES ${fx})
