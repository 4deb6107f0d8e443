// Builds a block_stages::Set from the loops of block_stage_loops.h as compiled in the including
// file: included, after the loops, in the namespace that holds them.

inline const block_stages::Set kSet = {
    .slidesums = SlideSums,
    .slidemagnitudesums = SlideMagnitudeSums,
    .meanslow16 = MeansLow16,
    .magnitudemeans = {MagnitudeMeans<false>, MagnitudeMeans<true>},
    .localmeans = LocalMeans,
    .scaleandclamp = ScaleAndClamp,
};
