# The fuzz targets: "name|source|definition" (the definition picks what a
# shared source fuzzes). fuzz/CMakeLists.txt builds them with libFuzzer;
# tests/fuzz_replay replays their seed corpora (fuzz/corpus/<name>/) and the
# inputs that once failed them (fuzz/regressions/<name>/) in every test run.
set(TB_FUZZ_TARGETS
  "fuzz_loadchunk|loadchunk_fuzz.cpp|"
  "fuzz_loadimage|loadimage_fuzz.cpp|"
  "fuzz_bmp|image_decoder_fuzz.cpp|TB_FUZZ_BMP"
  "fuzz_ilbm|image_decoder_fuzz.cpp|TB_FUZZ_ILBM"
  "fuzz_gif|image_decoder_fuzz.cpp|TB_FUZZ_GIF"
  "fuzz_png|image_decoder_fuzz.cpp|TB_FUZZ_PNG"
  "fuzz_jpeg|image_decoder_fuzz.cpp|TB_FUZZ_JPEG"
  "fuzz_applet|applet_fuzz.cpp|"
  "fuzz_net_protocol|net_protocol_fuzz.cpp|"
  "fuzz_dos_files|dos_files_fuzz.cpp|"
  "fuzz_pattern|pattern_fuzz.cpp|"
  "fuzz_eval|eval_fuzz.cpp|"
  "fuzz_draw_shapes|draw_shapes_fuzz.cpp|"
  "fuzz_vector_paths|vector_paths_fuzz.cpp|"
  "fuzz_text_layout|text_layout_fuzz.cpp|"
  "fuzz_sound_readers|sound_readers_fuzz.cpp|"
  "fuzz_module_player|module_player_fuzz.cpp|"
  "fuzz_iff_anim|anim_readers_fuzz.cpp|TB_FUZZ_IFF_ANIM"
  "fuzz_avi_reader|anim_readers_fuzz.cpp|TB_FUZZ_AVI"
  "fuzz_anim_load|anim_load_fuzz.cpp|"
  "fuzz_system_texts|system_texts_fuzz.cpp|"
  "fuzz_cdxl|cdxl_fuzz.cpp|"
)
