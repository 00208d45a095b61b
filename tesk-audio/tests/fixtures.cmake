# Sound for the decoder tests, made with Debian's ffmpeg at build time: one second of a
# two-tone signal (440 Hz left, 660 Hz right) in each codec, plus a mono AAC and a 44.1 kHz FLAC
# case, and ffmpeg's own decode of each as 16-bit reference samples.
find_program(TESK_FFMPEG ffmpeg REQUIRED)
set(afx ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(ff ${TESK_FFMPEG} -nostdin -v error -y)
set(stereo48 -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=1")
set(mono48 -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=1")
set(stereo44 -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=1")
set(outputs)
# name, source, encoder options, decoder for the reference
function(tesk_audio_fixture name file src_var codec decoder)
  set(out ${afx}/${file})
  set(ref ${afx}/${name}.ref.s16)
  add_custom_command(OUTPUT ${out} ${ref}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${afx}
    COMMAND ${ff} ${${src_var}} ${codec} ${out}
    COMMAND ${ff} ${decoder} -i ${out} -f s16le -c:a pcm_s16le ${ref}
    VERBATIM)
  set(outputs ${outputs} ${out} ${ref} PARENT_SCOPE)
endfunction()
tesk_audio_fixture(opus_stereo opus_stereo.ogg stereo48 "-c:a;libopus;-b:a;96k" "-c:a;libopus")
tesk_audio_fixture(aac_stereo aac_stereo.m4a stereo48 "-c:a;aac" "")
tesk_audio_fixture(aac_mono aac_mono.m4a mono48 "-c:a;aac" "")
tesk_audio_fixture(flac_stereo flac_stereo.flac stereo48 "-c:a;flac" "")
tesk_audio_fixture(flac_44k flac_44k.flac stereo44 "-c:a;flac" "")
add_custom_command(OUTPUT ${afx}/pcm_stereo.raw
  COMMAND ${CMAKE_COMMAND} -E make_directory ${afx}
  COMMAND ${ff} ${stereo48} -f s16le -c:a pcm_s16le ${afx}/pcm_stereo.raw
  VERBATIM)
add_custom_target(tesk_audio_fixtures DEPENDS ${outputs} ${afx}/pcm_stereo.raw)
set(TESK_AUDIO_FIXTURES ${afx})
