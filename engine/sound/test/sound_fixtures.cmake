# The sound fixtures, made at build time by independent tools and kept out of the tree: sox
# synthesises the PCM sounds, oggenc encodes the Vorbis ones and `oggdec -R` decodes their
# reference PCM; Python's wave module writes the formats sox will not (24-bit PCM comes out of sox
# as WAVE_FORMAT_EXTENSIBLE) and reads back the reference frames of every WAV; two scripts build
# the damaged files. Shared by the tests and the fuzz target's seeds.
#
#   qv_sound_fixtures(OUT_DIR OUTPUTS_VAR)

set(QV_SOUND_FIXTURE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixtures)

function(qv_sound_fixtures out outputs_var)
  find_program(QV_SOX sox REQUIRED)
  find_program(QV_OGGENC oggenc REQUIRED)
  find_program(QV_OGGDEC oggdec REQUIRED)
  set(python /usr/bin/python3)
  set(src ${QV_SOUND_FIXTURE_SOURCES})
  set(wav_tool ${src}/wav_tool.py)
  set(outputs)
  file(MAKE_DIRECTORY ${out}/cases ${out}/ogg_variants)

  # PCM WAVs from sox (no dither, so the bytes depend on nothing but the command), each with the
  # frames Python's wave module reads from it: name, rate, channels, bits, synth arguments.
  # At a third of full scale, so the mix scenario's four voices rarely clip.
  set(pcm_sounds
    "pcm8_mono_22050|22050|1|8|sine 300-2000 vol 0.33"
    "pcm8_stereo_22050|22050|2|8|sine 500 square 220 vol 0.33"
    "pcm8_stereo_44100|44100|2|8|sine 440 square 220 vol 0.33"
    "pcm16_mono_44100|44100|1|16|sine 300-3000 vol 0.33"
    "pcm16_stereo_22050|22050|2|16|sine 440 triangle 660 vol 0.33")
  foreach(sound ${pcm_sounds})
    string(REPLACE "|" ";" fields "${sound}")
    list(GET fields 0 name)
    list(GET fields 1 rate)
    list(GET fields 2 channels)
    list(GET fields 3 bits)
    list(GET fields 4 synth)
    separate_arguments(synth UNIX_COMMAND "${synth}")
    add_custom_command(OUTPUT ${out}/${name}.wav ${out}/${name}.pcm
      COMMAND ${QV_SOX} -D -n -r ${rate} -c ${channels} -b ${bits} ${out}/${name}.wav synth 0.25 ${synth}
      COMMAND ${python} ${wav_tool} reference ${out}/${name}.wav ${out}/${name}.pcm
      DEPENDS ${wav_tool} VERBATIM)
    list(APPEND outputs ${out}/${name}.wav ${out}/${name}.pcm)
  endforeach()

  # IEEE float (format 3), and two PCM layouts the mixer refuses, written by the wave module.
  add_custom_command(OUTPUT ${out}/float32_mono.wav ${out}/pcm24_mono.wav ${out}/pcm16_3ch.wav
    COMMAND ${QV_SOX} -D -n -r 44100 -c 1 -b 32 -e floating-point ${out}/float32_mono.wav synth 0.1 sine 440
    COMMAND ${python} ${wav_tool} wave ${out}/pcm24_mono.wav 44100 1 3 2000
    COMMAND ${python} ${wav_tool} wave ${out}/pcm16_3ch.wav 44100 3 2 2000
    DEPENDS ${wav_tool} VERBATIM)
  list(APPEND outputs ${out}/float32_mono.wav ${out}/pcm24_mono.wav ${out}/pcm16_3ch.wav)

  # One WAV per line of the table of header cases.
  add_custom_command(OUTPUT ${out}/cases/cases.stamp
    COMMAND ${python} ${wav_tool} table ${src}/wav_cases.txt ${out}/cases
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/cases/cases.stamp
    DEPENDS ${wav_tool} ${src}/wav_cases.txt VERBATIM)
  list(APPEND outputs ${out}/cases/cases.stamp)

  # Vorbis: a stereo sweep and noise at 44100 Hz (enough pages to cut and damage), a mono sweep at
  # 22050 Hz, each with oggdec's raw PCM, and a six-channel stream, encoded from raw input so the
  # channel count reaches oggenc as given. -R seeds sox's noise with a fixed number.
  foreach(sound "vorbis_stereo_44100|44100|2|sine 300-3000 pinknoise vol 0.33" "vorbis_mono_22050|22050|1|sine 200-5000")
    string(REPLACE "|" ";" fields "${sound}")
    list(GET fields 0 name)
    list(GET fields 1 rate)
    list(GET fields 2 channels)
    list(GET fields 3 synth)
    separate_arguments(synth UNIX_COMMAND "${synth}")
    add_custom_command(OUTPUT ${out}/${name}.ogg ${out}/${name}.raw
      COMMAND ${QV_SOX} -R -D -n -r ${rate} -c ${channels} -b 16 ${out}/${name}.source.wav synth 2 ${synth}
      COMMAND ${QV_OGGENC} -Q -q 4 -o ${out}/${name}.ogg ${out}/${name}.source.wav
      COMMAND ${QV_OGGDEC} -Q -R -o ${out}/${name}.raw ${out}/${name}.ogg
      VERBATIM)
    list(APPEND outputs ${out}/${name}.ogg ${out}/${name}.raw)
  endforeach()
  add_custom_command(OUTPUT ${out}/vorbis_6ch.ogg
    COMMAND ${QV_SOX} -D -n -r 44100 -c 6 -b 16 -t raw ${out}/vorbis_6ch.source.raw synth 0.2 sine 440
    COMMAND ${QV_OGGENC} -Q -r -B 16 -C 6 -R 44100 -o ${out}/vorbis_6ch.ogg ${out}/vorbis_6ch.source.raw
    VERBATIM)
  list(APPEND outputs ${out}/vorbis_6ch.ogg)

  set(variants cut30 cut200 half flipped lost_sync rate0 vendor_1gb vendor_negative comments_huge)
  set(variant_files)
  foreach(v ${variants})
    list(APPEND variant_files ${out}/ogg_variants/${v}.ogg)
  endforeach()
  add_custom_command(OUTPUT ${variant_files}
    COMMAND ${python} ${src}/ogg_tool.py variants ${out}/vorbis_stereo_44100.ogg ${out}/ogg_variants
    DEPENDS ${src}/ogg_tool.py ${out}/vorbis_stereo_44100.ogg VERBATIM)
  list(APPEND outputs ${variant_files})

  set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
