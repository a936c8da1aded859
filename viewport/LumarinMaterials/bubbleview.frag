#version 120
uniform sampler2D panorama;
uniform int highlighted;
uniform vec4 highlightColour;
void main() {
    vec4 colour = texture2D(panorama, gl_TexCoord[0].st) * gl_Color;
    gl_FragColor = highlighted != 0 ? mix(colour, highlightColour, 0.3) : colour;
}
