// The text fragment program: the face colour with the glyph's coverage
// as its alpha, premultiplied for the font renderer's one / one-minus-source-alpha blending.
#version 140
in vec2 var_texcoord0;
in vec4 var_face_color;
uniform sampler2D texture_sampler;
out vec4 out_color;
void main()
{
    float coverage = texture(texture_sampler, var_texcoord0).r * var_face_color.a;
    out_color = vec4(var_face_color.rgb * coverage, coverage);
}
