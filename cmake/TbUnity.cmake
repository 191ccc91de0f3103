# Unity builds: `make` configures with -DCMAKE_UNITY_BUILD=ON, which compiles
# the sources of each library, test and tool in batches (one compiler run per
# batch parses the shared headers once). A plain cmake configure compiles
# every source on its own, which keeps each file's own includes honest.
#
# Sources whose file-local names (anonymous namespaces, static functions)
# clash with another file of the same target are compiled on their own:
# TB_UNITY_SKIP lists them as "<target>|<path relative to the source root>".
set(TB_UNITY_SKIP
  "tb_anim|src/anim/video/cdxl_reader.cpp"
  "tb_libs|src/libs/bgpic/bgpic_commands.cpp"
  "tb_libs|src/libs/brush/brush_create_commands.cpp"
  "tb_libs|src/libs/dos/file_commands.cpp"
  "tb_libs|src/libs/sound/music_commands.cpp"
  "tb_drawn|src/drawn/text_object_records.cpp"
  "tb_drawn|src/drawn/typed_echo.cpp"
  "test_platform|tests/platform/files/stream_test.cpp"
  "tb_drawn|src/drawn/shape_output.cpp"
  "tb_draw|src/draw/lines.cpp"
  "tb_events|src/events/message.cpp"
  "tb_fx|src/fx/effects/roll.cpp"
  "tb_gfx|src/gfx/filters.cpp"
  "tb_gfx|src/gfx/image_effects.cpp"
  "tb_gfx|src/gfx/raster/gradient.cpp"
  "tb_gfx|src/gfx/raster/scale.cpp"
  "tb_kernel|src/kernel/applet_version.cpp"
  "tb_kernel|src/kernel/files/chunk_name.cpp"
  "tb_platform|src/platform/files/dir.cpp"
  "tb_platform|src/platform/files/os_file.cpp"
  "tb_libs_constants|src/libs/support/text_constants.cpp"
  "tb_libs|src/libs/display/create_commands.cpp"
  "tb_libs|src/libs/math/math_commands.cpp"
  "tb_libs|src/libs/memblock/memblock_commands.cpp"
  "tb_libs|src/libs/sound/sample_commands.cpp"
  "tb_libs|src/libs/string/text_commands.cpp"
  "tb_libs|src/libs/system/info_commands.cpp"
  "tb_libs|src/libs/text/text_commands.cpp"
  "tb_plugin|src/plugin/media_seams.cpp"
  "tb_plugin|src/plugin/plugin_manager.cpp"
  "tb_scene|src/scene/codecs/ilbm.cpp"
  "tb_scene|src/scene/codecs/loader_chain.cpp"
  "tb_scene|src/scene/codecs/save_image.cpp"
  "tb_scene|src/scene/steps/layer_collision.cpp"
  "tb_scene|src/scene/compositor/layer_image.cpp"
  "tb_scene|src/scene/sprites/sprite.cpp"
  "tb_scene|src/scene/pictures/brush.cpp"
  "tb_scene|src/scene/pictures/brush_create.cpp"
  "tb_scene|src/scene/pictures/brush_edits.cpp"
  "tb_scene|src/scene/pictures/brush_load.cpp"
  "tb_scene|src/scene/records/clip_region.cpp"
  "tb_net|src/net/network_events.cpp"
  "tb_sound|src/sound/file_output.cpp"
  "tb_sound|src/sound/music_requests.cpp"
  "tb_stdlib|src/stdlib/dos/tree_ops.cpp"
  "tb_text|src/text/fonts.cpp"
  "test_anim|tests/anim/iff_anim_test.cpp"
  "test_e2e|tests/e2e/inkey_e2e_test.cpp"
  "test_e2e|tests/e2e/input_state_test.cpp"
  "test_e2e|tests/e2e/system_requests_e2e_test.cpp"
  "test_fx|tests/fx/effect_steps_test.cpp"
  "test_gfx|tests/gfx/raster/lines_test.cpp"
  "test_gfx|tests/gfx/raster/scale_hash_test.cpp"
  "test_image|tests/image/codecs/inbuilt_formats_test.cpp"
  "test_image|tests/image/codecs/probe_test.cpp"
  "test_platform|tests/platform/files/os_file_test.cpp"
  "test_libs|tests/output/safe_blt_test.cpp"
  "test_libs|tests/stdlib/mathmem/math_test.cpp"
  "test_platform|tests/platform/joystick_test.cpp"
  "test_platform|tests/platform/optional_libs_test.cpp"
  "test_platform|tests/platform/process_test.cpp"
  "test_platform|tests/platform/requesters/console_requesters_test.cpp"
  "test_platform|tests/platform/requesters/gtk_requesters_test.cpp"
  "test_screen|tests/screen/events/pump_engine_test.cpp"
  "test_sound|tests/sound/audio_engine_test.cpp"
  "test_sound|tests/sound/sound_formats_test.cpp"
  "test_vm_gcstress|src/vm/interp.cpp"
)

function(tb_apply_unity_skips)
  foreach(entry IN LISTS TB_UNITY_SKIP)
    string(REPLACE "|" ";" _parts "${entry}")
    list(GET _parts 0 _target)
    list(GET _parts 1 _path)
    if(TARGET ${_target})
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${_path} TARGET_DIRECTORY ${_target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
