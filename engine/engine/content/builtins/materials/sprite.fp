// The fragment program of sprites and tile maps: the texel premultiplied by its alpha, then by
// the tint (itself premultiplied), for the components' one / one-minus-source-alpha blending.
#version 140
in vec2 var_texcoord0;
uniform sampler2D texture_sampler;
uniform vec4 tint;
out vec4 out_color;
void main()
{
    vec4 texel = texture(texture_sampler, var_texcoord0);
    vec4 tint_premultiplied = vec4(tint.rgb * tint.a, tint.a);
    out_color = vec4(texel.rgb * texel.a, texel.a) * tint_premultiplied;
}
