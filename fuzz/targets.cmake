# The fuzz targets: "name|source|definition|library" (the definition picks
# what a shared source fuzzes; the library is the engine it fuzzes, which is
# all the replay driver links). fuzz/CMakeLists.txt builds them with libFuzzer;
# tests/fuzz_replay replays their seed corpora (fuzz/corpus/<name>/) and the
# inputs that once failed them (fuzz/regressions/<name>/) in every test run.
set(TB_FUZZ_TARGETS
  "fuzz_loadchunk|loadchunk_fuzz.cpp||tb_vm"
  "fuzz_loadimage|loadimage_fuzz.cpp||tb_scene"
  "fuzz_bmp|image_decoder_fuzz.cpp|TB_FUZZ_BMP|tb_scene"
  "fuzz_ilbm|image_decoder_fuzz.cpp|TB_FUZZ_ILBM|tb_scene"
  "fuzz_gif|image_decoder_fuzz.cpp|TB_FUZZ_GIF|tb_scene"
  "fuzz_png|image_decoder_fuzz.cpp|TB_FUZZ_PNG|tb_scene"
  "fuzz_jpeg|image_decoder_fuzz.cpp|TB_FUZZ_JPEG|tb_scene"
  "fuzz_applet|applet_fuzz.cpp||tb_player"
  "fuzz_net_protocol|net_protocol_fuzz.cpp||tb_net"
  "fuzz_dos_files|dos_files_fuzz.cpp||tb_stdlib"
  "fuzz_pattern|pattern_fuzz.cpp||tb_stdlib"
  "fuzz_eval|eval_fuzz.cpp||tb_stdlib"
  "fuzz_draw_shapes|draw_shapes_fuzz.cpp||tb_draw"
  "fuzz_vector_paths|vector_paths_fuzz.cpp||tb_draw"
  "fuzz_text_layout|text_layout_fuzz.cpp||tb_text"
  "fuzz_sound_readers|sound_readers_fuzz.cpp||tb_sound"
  "fuzz_module_player|module_player_fuzz.cpp||tb_sound"
  "fuzz_iff_anim|anim_readers_fuzz.cpp|TB_FUZZ_IFF_ANIM|tb_anim"
  "fuzz_avi_reader|anim_readers_fuzz.cpp|TB_FUZZ_AVI|tb_anim"
  "fuzz_anim_load|anim_load_fuzz.cpp||tb_anim"
  "fuzz_system_texts|system_texts_fuzz.cpp||tb_stdlib"
  "fuzz_cdxl|cdxl_fuzz.cpp||tb_anim"
)
