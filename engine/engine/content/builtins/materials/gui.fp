// The fragment program of gui scenes: the texel times the node colour, premultiplied by its alpha
// for the scene's one / one-minus-source-alpha blending.
#version 140
in vec2 var_texcoord0;
in vec4 var_color;
uniform sampler2D texture_sampler;
out vec4 out_color;
void main()
{
    vec4 c = texture(texture_sampler, var_texcoord0) * var_color;
    out_color = vec4(c.rgb * c.a, c.a);
}
