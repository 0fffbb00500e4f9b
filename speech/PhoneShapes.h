#pragma once
// The mouth shape of each speech sound: ARPAbet phones (as the US English model names them)
// to the face's shape numbers of face/FaceLimits.h, the classic mouth chart:
//
//   1 wide open          AA AH AY AW
//   2 half open          EH AE ER HH
//   4 lips spread        IY IH EY Y S Z T D N K G NG
//   5 rounded            AO OW OY
//   6 puckered           UW UH W CH SH JH ZH R
//   7 lower lip, teeth   F V
//   8 tongue             TH DH L
//   9 lips pressed       M B P
//   0 rest               silence, breath, noise and anything else

#include <string_view>

namespace speech {

// The shape number for an ARPAbet phone, stress digits allowed ("AA1"); 0 for silence, the
// model's filler phones (+NSN+, +SPN+...) and anything it does not know.
int shapeForPhone(std::string_view phone);

} // namespace speech
