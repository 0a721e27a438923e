# tests of the inflate area: stream buffers and CRC, decoding tables, the block decoder
# (hand-built streams and bad data), and the decoder against zlib.
set(QB_INFLATE_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/inflate/engine_harness.cpp)
qb_test(inflate_stream_test inflate/stream_test.cpp ${QB_INFLATE_HARNESS})
qb_test(inflate_huffman_test inflate/huffman_test.cpp ${QB_INFLATE_HARNESS})
qb_test(inflate_bitstream_test inflate/bitstream_test.cpp ${QB_INFLATE_HARNESS})
qb_test(inflate_differential_test inflate/differential_test.cpp ${QB_INFLATE_HARNESS})
qb_test(inflate_crc_test inflate/crc_test.cpp ${QB_INFLATE_HARNESS})
